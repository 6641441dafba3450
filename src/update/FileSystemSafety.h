#pragma once

#include "manifest/TextEncoding.h" // toWide, toUtf8

#include <filesystem>

// Guards every engine file operation uses. Windows only.
namespace Zelto {

// Fails with "Installation paths cannot contain symlinks or junctions." when any existing
// leading part of the absolute path is a reparse point. Reads attributes only.
void refuseReparsePoints(const std::filesystem::path& path);

// True when the two paths' root names differ (case-insensitively).
bool onDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace Zelto
