#pragma once

#include <filesystem>
#include <string>

// Windows only.
namespace Zelto {

// The path made absolute against the current directory with GetFullPathNameW (which also
// resolves "." and ".."), as the platform writes it. The standard library's absolute() in this
// runtime neither removes ".." nor recognises UNC paths.
// Fails with a file-system error naming "absolute".
std::wstring fullPathName(const std::filesystem::path& path);

// The path made absolute against the current directory (GetFullPathNameW, which also resolves
// "." and "..") and put in lexically normal form: backslashes only, no "." or "name\.."
// elements, no doubled separators; a trailing separator stays. UNC paths keep their
// \\server\share form. Links are not resolved.
// Fails with a file-system error naming "absolute".
std::filesystem::path absoluteNormalPath(const std::filesystem::path& path);

// True when both name the same place once made absolute and normal, compared without regard to
// case as the file system does. Links are not resolved.
bool sameNormalPath(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace Zelto
