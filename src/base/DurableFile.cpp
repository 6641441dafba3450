#include "base/DurableFile.h"

#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"

#include <stdexcept>
#include <system_error>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

constexpr char lockedFileMessage[] =
    "A client file is locked or cannot be replaced. Close the game and retry.";
constexpr char transferPrepareMessage[] =
    "Cannot prepare a file transfer between the cache and client drives.";
constexpr char transferCommitMessage[] =
    "Cannot commit a file transfer. Close the game and retry recovery.";

bool renameWriteThrough(const fs::path& source, const fs::path& destination)
{
    return MoveFileExW(source.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void createParentFolders(const fs::path& path)
{
    const auto folder = path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw fs::filesystem_error("create_directories", folder, error);
}

// A rename cannot cross volumes: copy beside the destination, make the copy durable, rename it
// into place, and only then give up the source. A crash leaves either the old destination or
// the new one, never a partial file under the destination's name.
void transferAcrossVolumes(const fs::path& source, const fs::path& destination)
{
    const auto temporary = transferTemporaryFor(destination);
    refuseReparsePoints(temporary);
    try {
        if (!CopyFileW(source.c_str(), temporary.c_str(), FALSE))
            throw std::runtime_error(transferPrepareMessage);
        flushFileToDisk(temporary);
        if (!renameWriteThrough(temporary, destination) || !DeleteFileW(source.c_str()))
            throw std::runtime_error(transferCommitMessage);
    } catch (...) {
        // The copy carries the source's attributes; a read-only one would refuse deletion.
        SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporary.c_str());
        throw;
    }
}

} // namespace

fs::path transferTemporaryFor(const fs::path& destination)
{
    auto temporary = destination;
    temporary += L".zelto-transfer.tmp";
    return temporary;
}

void moveFileDurable(const fs::path& source, const fs::path& destination)
{
    refuseReparsePoints(source);
    refuseReparsePoints(destination);
    createParentFolders(destination);
    if (renameWriteThrough(source, destination))
        return;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE)
        throw std::runtime_error(lockedFileMessage);
    transferAcrossVolumes(source, destination);
}

void flushFileToDisk(const fs::path& path)
{
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("Cannot open a staged file for durable installation.");
    if (!FlushFileBuffers(file.get()))
        throw std::runtime_error("Cannot flush a verified download to disk.");
}

} // namespace Zelto
