#include "base/DurableFile.h"

#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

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
    return MoveFileExW(fileSystemPath(source).c_str(), fileSystemPath(destination).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A rename cannot cross volumes: copy beside the destination, make the copy durable, rename it
// into place, and only then give up the source. A crash leaves either the old destination or
// the new one, never a partial file under the destination's name.
void transferAcrossVolumes(const fs::path& source, const fs::path& destination)
{
    const auto temporary = transferTemporaryFor(destination);
    refuseReparsePoints(temporary);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    try {
        if (!CopyFileW(fileSystemPath(source).c_str(), fileSystemPath(temporary).c_str(), FALSE))
            failWithLastError(transferPrepareMessage, temporary);
        // A read-only copy can be neither flushed nor renamed: the destination gets the
        // source's attributes back once it is in place.
        attributes = GetFileAttributesW(fileSystemPath(temporary).c_str());
        clearReadOnly(temporary);
        flushFileToDisk(temporary);
        if (!renameWriteThrough(temporary, destination))
            failWithLastError(transferCommitMessage, destination);
    } catch (...) {
        // The copy carries the source's attributes; a read-only one would refuse deletion.
        removeIgnoringErrors(temporary);
        throw;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(fileSystemPath(destination).c_str(), attributes);
    // The source, now a spare copy, loses a read-only attribute so that it can be given up.
    clearReadOnly(source);
    if (!DeleteFileW(fileSystemPath(source).c_str()))
        failWithLastError(transferCommitMessage, source);
}

void moveClearedFile(const fs::path& source, const fs::path& destination)
{
    if (renameWriteThrough(source, destination))
        return;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE)
        failWithLastError(lockedFileMessage, destination);
    transferAcrossVolumes(source, destination);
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
    createDirectoriesChecked(destination.parent_path());
    moveClearedFile(source, destination);
}

void moveFileDurable(const fs::path& source, const fs::path& destination, CheckedFolders& folders)
{
    folders.refuseReparsePoints(source);
    folders.makeFoldersAbove(destination);
    folders.refuseReparsePoints(destination);
    moveClearedFile(source, destination);
}

void flushFileToDisk(const fs::path& path)
{
    const UniqueFile file(CreateFileW(fileSystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        failWithLastError("Cannot open a staged file for durable installation.", path);
    if (!FlushFileBuffers(file.get()))
        failWithLastError("Cannot flush a verified download to disk.", path);
}

} // namespace Zelto
