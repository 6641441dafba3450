#pragma once

#include "base/TextEncoding.h" // toWide, toUtf8

#include <filesystem>

// Guards every engine file operation uses. Windows only.
namespace Zelto {

// Fails with "Installation paths cannot contain symlinks or junctions." when any existing
// leading part of the absolute path (GetFullPathNameW), below the volume root, is a reparse
// point of any kind. Reads attributes only; parts that do not exist yet are skipped. A path
// that cannot be made absolute fails with a file-system error naming "absolute".
void refuseReparsePoints(const std::filesystem::path& path);

// True when the root names ("C:", or "\\server" for UNC paths) of the two absolute paths
// differ, ignoring case. Two shares of one server count as one volume.
bool onDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace Zelto
