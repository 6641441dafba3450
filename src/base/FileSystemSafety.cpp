#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"

#include "base/NormalPath.h"
#include "base/UserError.h"

#include <windows.h>

#include <cwchar>
#include <string>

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

} // namespace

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
            fail("Installation paths cannot contain symlinks or junctions.", {.path = full.substr(0, length)});
    } while (end++ != std::wstring::npos);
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
