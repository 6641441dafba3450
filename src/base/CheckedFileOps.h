#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

// The few std::filesystem queries and deletions the install needs, raising file-system errors
// that name the operation ("exists", "remove", ...) and the path.
namespace Zelto {

bool existsChecked(const std::filesystem::path& path);
bool isRegularFileChecked(const std::filesystem::path& path); // does not follow a final link
std::uintmax_t fileSizeChecked(const std::filesystem::path& path);
void createDirectoriesChecked(const std::filesystem::path& folder); // with missing parents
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
