/*
 * Makes paths absolute through Windows and builds the normal form and the comparison on that
 * result. Nothing here requires the path to exist.
 */
#include "base/NormalPath.h"

#include "base/TextEncoding.h"
#include "base/WindowsPath.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace Zelto {

std::wstring fullPathName(const std::filesystem::path& path)
{
    // A first guess that fits usual paths. For a result of 300 characters the call returns 301,
    // the buffer grows to that, and the next call returns 300, which passes the length test.
    std::wstring absolute(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(absolute.size()),
                                              absolute.data(), nullptr);
        if (length == 0) {
            const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
            throw std::filesystem::filesystem_error("absolute", path, error);
        }
        if (length < absolute.size()) {
            absolute.resize(length);
            return absolute;
        }
        absolute.resize(length); // too small: length is the size needed, terminator included
    }
}

std::filesystem::path absoluteNormalPath(const std::filesystem::path& path)
{
    return lexicallyNormalWindowsPath(fullPathName(path));
}

bool sameNormalPath(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto upperA = upperCaseInvariant(absoluteNormalPath(a).native());
    const auto upperB = upperCaseInvariant(absoluteNormalPath(b).native());
    // If either path has no upper-case form, the answer is false, even for two identical paths.
    return upperA && upperB && *upperA == *upperB;
}

} // namespace Zelto
