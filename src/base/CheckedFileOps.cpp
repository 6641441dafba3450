#include "base/CheckedFileOps.h"

#include "base/TextEncoding.h"

#include <windows.h>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

void throwIf(const std::error_code& error, const char* operation, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(operation, path, error);
}

} // namespace

bool existsChecked(const fs::path& path)
{
    std::error_code error;
    const bool found = fs::exists(path, error);
    throwIf(error, "exists", path);
    return found;
}

bool isRegularFileChecked(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    throwIf(error, "status", path);
    return status.type() == fs::file_type::regular;
}

std::uintmax_t fileSizeChecked(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    throwIf(error, "file_size", path);
    return size;
}

void clearReadOnly(const fs::path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

void createDirectoriesChecked(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    throwIf(error, "create_directories", folder);
}

void removeChecked(const fs::path& path)
{
    clearReadOnly(path);
    std::error_code error;
    fs::remove(path, error);
    throwIf(error, "remove", path);
}

void removeIgnoringErrors(const fs::path& path) noexcept
{
    clearReadOnly(path);
    std::error_code ignored;
    fs::remove(path, ignored);
}

void removeTreeIgnoringErrors(const fs::path& folder) noexcept
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    clearReadOnly(folder);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            removeTreeIgnoringErrors(it->path());
    }
    // Wine shows a Unix link to a folder as a folder reparse point that only DeleteFileW removes.
    if (!directory || (!RemoveDirectoryW(folder.c_str()) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
        DeleteFileW(folder.c_str());
}

fs::path relativePathFromManifest(std::string_view manifestPath)
{
    return fs::path(toWide(manifestPath)).make_preferred();
}

} // namespace Zelto
