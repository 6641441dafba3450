#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

namespace Zelto {
class CheckedFolders;
}

// Moves and flushes that survive a crash. Windows only.
namespace Zelto {

// Moves a file onto destination, replacing it, with a write-through rename. Across volumes the
// data goes through transferTemporaryFor(destination): copied, flushed, renamed onto the
// destination, then the source is deleted; the temporary file never remains after a failure.
// Creates the destination's missing folders. Fails with the user sentences of the install.
void moveFileDurable(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same, the leading folders of both paths cleared once for a whole pass of moves.
void moveFileDurable(const std::filesystem::path& source, const std::filesystem::path& destination,
                     CheckedFolders& folders);

// Moves the folder source to destination, which must not exist, with one write-through rename of
// the folder itself, when it holds exactly these files (paths relative to it, '/' between names),
// the folders above them and nothing else, no link among them: both before the rename and at its
// new place after it. The folder is held open without delete sharing from the first look to the
// end, so nobody can move it or put a link in its place meanwhile; what changed below it between
// the looks is caught by the second, and the folder is renamed back. False when the folder was
// not moved (its content, another volume, a name already there, ...); fails with the install's
// locked-file sentence only when it cannot be renamed back.
bool moveFolderWhole(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::unordered_set<std::wstring>& files);

// Forces an existing file's data to disk. Fails with the user sentences of durable staging.
void flushFileToDisk(const std::filesystem::path& path);

// The destination with ".zelto-transfer.tmp" appended to its file name, in the same folder.
std::filesystem::path transferTemporaryFor(const std::filesystem::path& destination);

} // namespace Zelto
