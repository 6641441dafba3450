#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"

#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace Zelto {
namespace {

constexpr wchar_t separators[] = L"\\/";

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Length of the root name of a full path: "C:" or, for UNC, "\\server".
std::size_t rootNameLength(const std::wstring& full)
{
    if (full.size() >= 2 && full[1] == L':')
        return 2;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1]))
        return std::min(full.find_first_of(separators, 2), full.size());
    return 0;
}

constexpr char linkRefusedMessage[] = "Installation paths cannot contain symlinks or junctions.";

} // namespace

bool isMissingPathError(unsigned long lastError)
{
    return lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND;
}

bool isReparsePoint(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(fileSystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void refuseReparsePoints(const std::filesystem::path& path)
{
    const std::wstring full = fullPathName(path);
    // The walk starts below the volume root ("C:\"). Windows never makes a volume's root
    // directory a reparse point, while Wine reports every Unix mount point as one, including
    // the root of a drive mapped to "/". Mount points further down are still refused.
    const std::size_t volumeRootLength = rootNameLength(full) + 1;
    std::size_t end = volumeRootLength;
    do {
        end = full.find_first_of(separators, end);
        const std::size_t length = end == std::wstring::npos ? full.size() : end;
        if (length > volumeRootLength && isReparsePoint(full.substr(0, length)))
            fail(linkRefusedMessage, {.path = full.substr(0, length)});
    } while (end++ != std::wstring::npos);
}

struct CheckedFolders::HeldFolders {
    std::vector<UniqueFile> handles;
};

CheckedFolders::CheckedFolders(MissingFolders missing)
    : missingFolders_(missing), held_(std::make_unique<HeldFolders>())
{
}

CheckedFolders::~CheckedFolders() = default;

bool CheckedFolders::refuseReparsePointsAbove(const std::filesystem::path& path)
{
    const std::wstring full = fullPathName(path);
    const std::size_t volumeRootLength = rootNameLength(full) + 1;
    const std::size_t parentEnd = full.find_last_of(separators);
    if (parentEnd == std::wstring::npos || parentEnd < volumeRootLength)
        return true;

    const std::wstring parent = full.substr(0, parentEnd);
    std::lock_guard lock(mutex_);
    // A folder is cleared only after every folder above it, so a cleared parent answers for all.
    if (cleared_.contains(parent))
        return true;
    if (foundMissing_.contains(parent))
        return false;
    for (std::size_t end = full.find_first_of(separators, volumeRootLength); end <= parentEnd;
         end = full.find_first_of(separators, end + 1)) {
        const std::wstring folder = full.substr(0, end);
        if (end <= volumeRootLength || cleared_.contains(folder))
            continue;
        if (foundMissing_.contains(folder) || !clear(folder)) {
            if (missingFolders_ == MissingFolders::remembered)
                foundMissing_.insert({folder, parent});
            return false;
        }
    }
    return true;
}

bool CheckedFolders::makeFoldersAbove(const std::filesystem::path& path)
{
    if (refuseReparsePointsAbove(path))
        return true;
    createDirectoriesChecked(path.parent_path());
    return refuseReparsePointsAbove(path);
}

bool CheckedFolders::refuseReparsePoints(const std::filesystem::path& path)
{
    if (!refuseReparsePointsAbove(path))
        return false;
    const DWORD attributes = GetFileAttributesW(fileSystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return !isMissingPathError(GetLastError());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        fail(linkRefusedMessage, {.path = path});
    return true;
}

// Opened as itself, never followed, with list access so that the missing delete sharing holds
// the folder in place. Both the handle and the path are asked for the link attribute: Wine
// reports a Unix symlink to a folder as a reparse point only through the path.
bool CheckedFolders::clear(const std::wstring& folder)
{
    UniqueFile handle(CreateFileW(fileSystemPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        if (isMissingPathError(GetLastError()))
            return false;
        // Held open elsewhere without sharing, or not ours to list: cleared by its attributes
        // alone, and again for the next file below it.
        if (isReparsePoint(folder))
            fail(linkRefusedMessage, {.path = folder});
        return true;
    }
    FILE_BASIC_INFO basic{};
    const bool known = GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic);
    if ((known && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) || isReparsePoint(folder))
        fail(linkRefusedMessage, {.path = folder});
    if (!known)
        return true;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    cleared_.insert(folder);
    held_->handles.push_back(std::move(handle));
    return true;
}

bool onDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::wstring fullA = fullPathName(a);
    const std::wstring fullB = fullPathName(b);
    const std::wstring rootA = fullA.substr(0, rootNameLength(fullA));
    const std::wstring rootB = fullB.substr(0, rootNameLength(fullB));
    return _wcsicmp(rootA.c_str(), rootB.c_str()) != 0;
}

} // namespace Zelto
