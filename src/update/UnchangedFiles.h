#pragma once

#include "base/FileSystemSafety.h"
#include "update/Progress.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// Proving that many verified files are unchanged without opening each of them. Windows only.
namespace Zelto {

// One flag per stamp: 1 when its file is proven to still match it, without an open per file.
// Folder by folder, each file's size, times and kind come from a path query, then the file
// indexes of the folder's entries from one listing taken after those queries: a file renamed
// over its path before the listing shows there as another file, and the folders above every
// path are cleared through folders and held, so no path can lead elsewhere meanwhile.
//
// 0 proves nothing: a stamp left unproven may still match (a name whose case differs on disk,
// a file system whose listing reports other indexes, a client folder on a network share, where
// both answers may come from the redirector's caches); takeClearedFileStamp gives the verdict and
// the exact failure. Stamps with an empty path are left out. Never fails.
std::vector<std::uint8_t> stampsProvenUnchanged(const std::vector<VerifiedFileStamp>& stamps,
                                                const std::filesystem::path& clientFolder,
                                                std::uint32_t volumeSerialNumber, CheckedFolders& folders);

} // namespace Zelto
