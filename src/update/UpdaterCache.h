#pragma once

#include "base/UniqueHandle.h"

#include <filesystem>

// The per-installation working folder in the user's local application data. Windows only.
namespace Zelto {

// %LOCALAPPDATA%\QORZelto\Updater\<identity>, where the identity is the SHA-256 (64 lowercase
// hex digits) of the folder's absolute, lexically normal, upper-cased path without trailing
// separators. Forms of one path that differ only in letter case, trailing separators or "." and
// ".." share one cache. Creates nothing; callers create the folder when they need it.
std::filesystem::path updaterCacheFor(const std::filesystem::path& folder);

inline constexpr char clientFolderInUseMessage[] = "A launcher is already using this client folder.";

// Held for the whole of a run that writes to an existing updater cache: a file inside it
// opened without sharing and deleted when closed. The cache identity, not the spelling of the
// client folder, decides who waits. Fails with clientFolderInUseMessage while another run holds it.
class UpdaterCacheLock {
public:
    explicit UpdaterCacheLock(const std::filesystem::path& cacheFolder);

private:
    UniqueFile file_;
};

} // namespace Zelto
