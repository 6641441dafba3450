// The native half of the checked file operations, for the portable code's own builds, on
// std::filesystem: POSIX deletion does not care about a file's write permission, and remove_all
// removes a link itself, never what it points to.
#include "base/CheckedFileOps.h"

namespace Zelto {

namespace fs = std::filesystem;

namespace {

void throwIf(const std::error_code& error, const char* operation, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(operation, path, error);
}

// The entry's own type: a link is not followed; not_found when nothing is there.
fs::file_type ownTypeOf(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        return fs::file_type::not_found;
    throwIf(error, "status", path);
    return status.type();
}

} // namespace

fs::path fileSystemPath(const fs::path& path)
{
    return path;
}

bool existsChecked(const fs::path& path)
{
    std::error_code error;
    const bool found = fs::exists(path, error);
    throwIf(error, "exists", path);
    return found;
}

bool isRegularFileChecked(const fs::path& path)
{
    return ownTypeOf(path) == fs::file_type::regular;
}

std::uintmax_t fileSizeChecked(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    throwIf(error, "file_size", path);
    return size;
}

bool isFolderChecked(const fs::path& path)
{
    return ownTypeOf(path) == fs::file_type::directory;
}

std::vector<fs::path> folderEntriesChecked(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    throwIf(error, "directory_iterator", folder);
    return entries;
}

void createDirectoriesChecked(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    throwIf(error, "create_directories", folder);
}

void copyFileChecked(const fs::path& source, const fs::path& destination)
{
    removeChecked(destination);
    std::error_code error;
    fs::copy_file(source, destination, error);
    if (!error)
        fs::permissions(destination, fs::perms::owner_write, fs::perm_options::add, error);
    if (error)
        throw fs::filesystem_error("copy_file", source, destination, error);
}

std::uintmax_t availableSpaceChecked(const fs::path& folder)
{
    std::error_code error;
    const auto space = fs::space(folder, error);
    throwIf(error, "space", folder);
    return space.available;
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


void clearReadOnly(const fs::path&) noexcept {}

void removeTreeIgnoringErrors(const fs::path& folder) noexcept
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace Zelto
