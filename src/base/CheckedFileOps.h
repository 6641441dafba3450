#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// The few file queries, listings and deletions the install needs, raising file-system errors
// that name the operation ("exists", "remove", ...) and the path. On Windows they reach the
// file functions in extended-length form, so paths of any length work.
namespace Zelto {

// The path as the file functions must receive it. On Windows: absolute, in lexically normal form
// (absoluteNormalPath) and in extended-length form (\\?\C:\..., \\?\UNC\server\share\...), so
// that a path beyond the platform's old limit of 260 characters still works; elsewhere the path
// itself. Only for the call: messages, logs and comparisons keep the ordinary path.
// Fails with a file-system error naming "absolute".
std::filesystem::path fileSystemPath(const std::filesystem::path& path);

bool existsChecked(const std::filesystem::path& path);
bool isRegularFileChecked(const std::filesystem::path& path); // does not follow a final link
std::uintmax_t fileSizeChecked(const std::filesystem::path& path);
bool isFolderChecked(const std::filesystem::path& path);      // does not follow a final link
void createDirectoriesChecked(const std::filesystem::path& folder); // with missing parents
// Replaces destination, whatever its attributes, with a copy of source that is a plain file:
// without source's read-only or hidden attribute, which would keep the copy from being flushed
// or replaced later.
void copyFileChecked(const std::filesystem::path& source, const std::filesystem::path& destination);
// The space available to the user on the folder's own volume.
std::uintmax_t availableSpaceChecked(const std::filesystem::path& folder);
// The entries of a folder (folder / name), without "." and "..", in no particular order.
std::vector<std::filesystem::path> folderEntriesChecked(const std::filesystem::path& folder);
// The removals clear a read-only attribute first: the updater owns what it removes, and game
// folders copied from discs or archives often carry the attribute.
void removeChecked(const std::filesystem::path& path); // nothing there is not an error
void removeIgnoringErrors(const std::filesystem::path& path) noexcept;
// Removes a folder with its contents. A link or junction inside (or the folder itself, if it is
// one) is removed as a link: what it points to is never entered.
void removeTreeIgnoringErrors(const std::filesystem::path& folder) noexcept;
void clearReadOnly(const std::filesystem::path& path) noexcept;

// A manifest path (UTF-8, '/' separators, already checked by the path rules) as a relative
// platform path. Fails with "Invalid UTF-8 text." on invalid UTF-8.
std::filesystem::path relativePathFromManifest(std::string_view manifestPath);

} // namespace Zelto
