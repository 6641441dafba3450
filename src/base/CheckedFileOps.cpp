#include "base/CheckedFileOps.h"

#include "base/TextEncoding.h"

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

fs::path relativePathFromManifest(std::string_view manifestPath)
{
    return fs::path(toWide(manifestPath)).make_preferred();
}

} // namespace Zelto
