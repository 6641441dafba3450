#include "base/DurableFile.h"

#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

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

// Opened as itself, to be renamed, and without delete sharing: nobody else can move it, delete it
// or put a link in its place while the handle is open.
UniqueFile openFolderToMove(const fs::path& folder)
{
    return UniqueFile(CreateFileW(fileSystemPath(folder).c_str(),
                                  DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
                                  nullptr));
}

UniqueFile openFolderToList(const fs::path& folder)
{
    return UniqueFile(CreateFileW(fileSystemPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Both the handle and the path are asked: Wine reports a Unix link to a folder as a reparse point
// only through the path.
bool isPlainFolder(HANDLE handle, const fs::path& path)
{
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           !isReparsePoint(path);
}

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
};

// Listed through the handle from its first entry: a listing by path would open the folder again,
// which a folder held without delete sharing refuses.
bool listOpenFolder(HANDLE folder, std::vector<FolderEntry>& entries)
{
    std::vector<std::uint64_t> buffer(8192);
    const DWORD bytes = DWORD(buffer.size() * sizeof(std::uint64_t));
    for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes))
            return GetLastError() == ERROR_NO_MORE_FILES;
        const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({name, info->FileAttributes});
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

// Takes each file found below an open folder off files. False at the first entry that is a link,
// neither a file nor one of folders, or not among files, and when a folder cannot be listed.
bool holdsOnly(HANDLE folder, const fs::path& path, const std::wstring& relative,
               std::unordered_set<std::wstring>& files, const std::unordered_set<std::wstring>& folders)
{
    std::vector<FolderEntry> entries;
    if (!listOpenFolder(folder, entries))
        return false;
    for (const auto& entry : entries) {
        const std::wstring inner = relative + entry.name;
        if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return false;
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            const auto innerPath = path / entry.name;
            const UniqueFile innerFolder = openFolderToList(innerPath);
            if (!folders.contains(inner) || !innerFolder || !isPlainFolder(innerFolder.get(), innerPath) ||
                !holdsOnly(innerFolder.get(), innerPath, inner + L'/', files, folders))
                return false;
        } else if (files.erase(inner) == 0) {
            return false;
        }
    }
    return true;
}

bool holdsExactly(HANDLE folder, const fs::path& path, std::unordered_set<std::wstring> files)
{
    std::unordered_set<std::wstring> folders;
    for (const auto& file : files)
        for (auto slash = file.find(L'/'); slash != std::wstring::npos; slash = file.find(L'/', slash + 1))
            folders.insert(file.substr(0, slash));
    return holdsOnly(folder, path, L"", files, folders) && files.empty();
}

// Renames what the handle holds open, never over something already there. The handle was opened
// write-through, so the rename is on disk when this returns.
bool renameOpenedAs(HANDLE handle, const fs::path& destination)
{
    const std::wstring name = fileSystemPath(destination).native();
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> storage((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    rename->FileName[name.size()] = L'\0';
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(bytes)) != 0;
}

} // namespace

bool moveFolderWhole(const fs::path& source, const fs::path& destination, const std::unordered_set<std::wstring>& files)
{
    const UniqueFile folder = openFolderToMove(source);
    if (!folder || !isPlainFolder(folder.get(), source) || !holdsExactly(folder.get(), source, files) ||
        !renameOpenedAs(folder.get(), destination))
        return false;
    if (holdsExactly(folder.get(), destination, files))
        return true;
    if (!renameOpenedAs(folder.get(), source))
        failWithLastError(lockedFileMessage, destination);
    return false;
}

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
