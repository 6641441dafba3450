// The Windows half of the checked file operations, on the file functions themselves: they take
// the extended-length form of a path (fileSystemPath), which the C runtime under the standard
// library's queries does not accept everywhere.
#include "base/CheckedFileOps.h"

#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/WindowsPath.h"

#include <windows.h>

#include <system_error>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwLastError(const char* operation, const fs::path& path)
{
    const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
    throw fs::filesystem_error(operation, path, error);
}

bool isNotFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE
           || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_NAME
           || error == ERROR_BAD_PATHNAME;
}

// The attributes of path, or INVALID_FILE_ATTRIBUTES when nothing is there; other failures
// raise a file-system error naming the operation.
DWORD attributesOrNone(const char* operation, const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(fileSystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !isNotFound(GetLastError()))
        throwLastError(operation, path);
    return attributes;
}

bool isFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder after its missing parents; normalFolder is absolute and normal.
void createFolderTree(const std::wstring& normalFolder, const fs::path& requested)
{
    const std::wstring folder = withoutTrailingSeparators(normalFolder);
    if (isFolder(attributesOrNone("create_directories", folder)))
        return;
    const size_t parentEnd = folder.find_last_of(L'\\');
    const std::wstring parent = withoutTrailingSeparators(folder.substr(0, parentEnd + 1));
    if (parentEnd != std::wstring::npos && parent.size() < folder.size())
        createFolderTree(parent, requested);
    if (!CreateDirectoryW(extendedLengthPath(folder).c_str(), nullptr)
        && !(GetLastError() == ERROR_ALREADY_EXISTS && isFolder(attributesOrNone("create_directories", folder))))
        throwLastError("create_directories", requested);
}

// Folders with FILE_ATTRIBUTE_DIRECTORY go with RemoveDirectoryW; Wine shows a Unix link to a
// folder as a folder reparse point that only DeleteFileW removes.
bool removeEntry(const std::wstring& target, DWORD attributes)
{
    if (isFolder(attributes) && RemoveDirectoryW(target.c_str()))
        return true;
    return (!isFolder(attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) && DeleteFileW(target.c_str());
}

} // namespace

fs::path fileSystemPath(const fs::path& path)
{
    return extendedLengthPath(absoluteNormalPath(path).native());
}

bool existsChecked(const fs::path& path)
{
    return attributesOrNone("exists", path) != INVALID_FILE_ATTRIBUTES;
}

bool isRegularFileChecked(const fs::path& path)
{
    const DWORD attributes = attributesOrNone("status", path);
    constexpr DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & notRegular) == 0;
}

std::uintmax_t fileSizeChecked(const fs::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(fileSystemPath(path).c_str(), GetFileExInfoStandard, &data))
        throwLastError("file_size", path);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw fs::filesystem_error("file_size", path, std::make_error_code(std::errc::is_a_directory));
    return (std::uintmax_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool isFolderChecked(const fs::path& path)
{
    const DWORD attributes = attributesOrNone("status", path);
    return isFolder(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::vector<fs::path> folderEntriesChecked(const fs::path& folder)
{
    WIN32_FIND_DATAW found{};
    const UniqueFindHandle search(FindFirstFileW((fileSystemPath(folder).native() + L"\\*").c_str(), &found));
    if (!search)
        throwLastError("directory_iterator", folder);
    std::vector<fs::path> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(folder / name);
    } while (FindNextFileW(search.get(), &found));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        throwLastError("directory_iterator", folder);
    return entries;
}

void createDirectoriesChecked(const fs::path& folder)
{
    createFolderTree(absoluteNormalPath(folder).native(), folder);
}

// CopyFileW refuses to replace a read-only or hidden file and gives the copy the source's
// attributes.
void copyFileChecked(const fs::path& source, const fs::path& destination)
{
    removeChecked(destination);
    const auto copy = fileSystemPath(destination);
    if (!CopyFileW(fileSystemPath(source).c_str(), copy.c_str(), FALSE)
        || !SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL)) {
        const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
        throw fs::filesystem_error("copy_file", source, destination, error);
    }
}

std::uintmax_t availableSpaceChecked(const fs::path& folder)
{
    // The trailing separator asks for the folder's own volume rather than its parent's.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(fileSystemPath(folder / L"").c_str(), &available, nullptr, nullptr))
        throwLastError("space", folder);
    return available.QuadPart;
}

void removeChecked(const fs::path& path)
{
    clearReadOnly(path);
    const DWORD attributes = attributesOrNone("remove", path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !removeEntry(fileSystemPath(path).native(), attributes))
        throwLastError("remove", path);
}

void removeIgnoringErrors(const fs::path& path) noexcept
{
    try {
        removeChecked(path);
    } catch (...) {
    }
}

void clearReadOnly(const fs::path& path) noexcept
{
    try {
        const auto target = fileSystemPath(path);
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    } catch (...) {
    }
}

void removeTreeIgnoringErrors(const fs::path& folder) noexcept
{
    try {
        const std::wstring target = fileSystemPath(folder).native();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return;
        clearReadOnly(folder);
        if (isFolder(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            try {
                for (const auto& entry : folderEntriesChecked(folder))
                    removeTreeIgnoringErrors(entry);
            } catch (...) {
            }
        }
        removeEntry(target, attributes);
    } catch (...) {
    }
}

} // namespace Zelto
