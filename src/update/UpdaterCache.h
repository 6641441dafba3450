#pragma once

#include <filesystem>

// The per-installation working folder in the user's local application data. Windows only.
namespace Zelto {

// %LOCALAPPDATA%\QORZelto\Updater\<identity>, where the identity is the SHA-256 (64 lowercase
// hex digits) of the folder's absolute, lexically normal, upper-cased path without trailing
// separators. Forms of one path that differ only in letter case, trailing separators or "." and
// ".." share one cache. Creates nothing; callers create the folder when they need it.
std::filesystem::path updaterCacheFor(const std::filesystem::path& folder);

} // namespace Zelto
