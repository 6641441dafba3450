#pragma once

#include <filesystem>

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

// Forces an existing file's data to disk. Fails with the user sentences of durable staging.
void flushFileToDisk(const std::filesystem::path& path);

// The destination with ".zelto-transfer.tmp" appended to its file name, in the same folder.
std::filesystem::path transferTemporaryFor(const std::filesystem::path& destination);

} // namespace Zelto
