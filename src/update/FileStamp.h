#pragma once

#include "base/UniqueHandle.h"
#include "update/Progress.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Stamps of verified client files: identity and time stamps read without touching content.
// Windows only.
namespace Zelto {

inline constexpr char cannotInspectVerifiedFileMessage[] = "Cannot inspect a verified client file.";
inline constexpr char verifiedFileRedirectedMessage[] = "A verified file is redirected or unavailable.";

// True when attributes describe what a stamp can hold: neither a folder nor a link.
inline bool stampableAttributes(DWORD attributes)
{
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// Serial number of the volume that holds the existing folder, as its handle reports it. Fails
// with a file-system error naming "volume".
std::uint32_t volumeSerialNumberOf(const std::filesystem::path& folder);

// Reads target's size, file index, last write and change times through a handle opened for
// attributes only (a link is opened as itself, never followed). The stamp's path is manifestPath.
// Fails when target cannot be opened, or is a folder or a reparse point.
//
// The volume serial number is not asked of each file: that is a volume query per handle, which
// costs more than the rest of the stamp together (under Wine, several times more). Callers read
// it once per pass with volumeSerialNumberOf(client folder) and clear the folders above every
// target first (refuseReparsePoints or CheckedFolders); the stamp itself refuses a reparse point
// at the target, so no target can lie on another volume than its client folder.
VerifiedFileStamp takeFileStamp(const std::filesystem::path& target, const std::string& manifestPath,
                                std::uint32_t volumeSerialNumber);

// target opened to read its content, with takeFileStamp's flag (a link is opened as itself) and
// with read and write sharing, as hashFile opens. No delete sharing: while the handle is open,
// nothing can be renamed over the path and the file cannot be moved away. Empty when the open
// fails, the reason left in GetLastError.
UniqueFile openForStampedReading(const std::filesystem::path& target);

// takeFileStamp through a handle that is already open (openForStampedReading): the same stamp,
// without another open. Nothing when the handle is a folder or a reparse point; fails with
// verifiedFileRedirectedMessage when the information is unavailable.
std::optional<VerifiedFileStamp> stampOfOpenFile(HANDLE file, const std::filesystem::path& target,
                                                 const std::string& manifestPath, std::uint32_t volumeSerialNumber);

// True when the file open through handle (stampOfOpenFile) still shows the size, last write time
// and change time of stamp and is neither a folder nor a link. Its index is not asked again: a
// handle names one file for its whole life, so the index read through it cannot have changed.
// Fails like stampOfOpenFile when the information is unavailable.
bool handleShowsStamp(HANDLE file, const std::filesystem::path& target, const VerifiedFileStamp& stamp);

// True when target, looked up by its path with one attribute query and no handle, still shows the
// size, last write time and change time of stamp and is neither a folder nor a link. The query
// cannot see the file index: it serves where a held handle already pins the file at the path.
bool pathShowsStamp(const std::filesystem::path& target, const VerifiedFileStamp& stamp);

} // namespace Zelto
