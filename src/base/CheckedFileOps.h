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
void removeChecked(const std::filesystem::path& path); // nothing there is not an error
void removeIgnoringErrors(const std::filesystem::path& path) noexcept;

// A manifest path (UTF-8, '/' separators, already checked by the path rules) as a relative
// platform path. Fails with "Invalid UTF-8 text." on invalid UTF-8.
std::filesystem::path relativePathFromManifest(std::string_view manifestPath);

} // namespace Zelto
