/*
 * Works on path text alone, without touching the file system. Everything rests on windowsRootName,
 * which splits off the drive or server; the helpers then ask whether a separator follows it, which
 * tells a rooted path from a drive-relative one. Joining does not normalise, so a path bound for
 * extendedLengthPath goes through lexicallyNormalWindowsPath first.
 */
#include "base/WindowsPath.h"

#include <algorithm>
#include <vector>

namespace Zelto {
namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The length is enough to tell the kinds apart, as a server root name has at least three
// characters.
bool isDriveRoot(std::wstring_view rootName)
{
    return rootName.size() == 2 && rootName[1] == L':';
}

// Ignores case for ASCII letters only and treats both separators as equal, so c: matches C: and
// //srv matches \\SRV.
bool sameRootName(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; };
        if (fold(a[i]) != fold(b[i]) && !(isSeparator(a[i]) && isSeparator(b[i])))
            return false;
    }
    return true;
}

bool hasRootDirectory(std::wstring_view path)
{
    const size_t rootNameLength = windowsRootName(path).size();
    return path.size() > rootNameLength && isSeparator(path[rootNameLength]);
}

size_t rootPathLength(std::wstring_view path)
{
    return windowsRootName(path).size() + (hasRootDirectory(path) ? 1 : 0);
}

} // namespace

std::wstring_view windowsRootName(std::wstring_view path)
{
    const bool driveLetter = path.size() >= 2 && path[1] == L':' &&
                             ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (driveLetter)
        return path.substr(0, 2);
    // Exactly two separators must lead. In \\server\share the root name ends before the share,
    // which counts as an ordinary element.
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        size_t end = 2;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        return path.substr(0, end);
    }
    return {};
}

bool isAbsoluteWindowsPath(std::wstring_view path)
{
    const std::wstring_view rootName = windowsRootName(path);
    return isDriveRoot(rootName) ? hasRootDirectory(path) : !rootName.empty();
}

std::wstring joinWindowsPath(std::wstring_view base, std::wstring_view value)
{
    const std::wstring_view baseRoot = windowsRootName(base);
    const std::wstring_view valueRoot = windowsRootName(value);
    // With base C:\a, the value D:x replaces it, while C:x goes on and gives C:\a\x.
    if (isAbsoluteWindowsPath(value) || (!valueRoot.empty() && !sameRootName(valueRoot, baseRoot)))
        return std::wstring(value);
    const std::wstring_view valueRest = value.substr(valueRoot.size());
    if (hasRootDirectory(value))
        return std::wstring(baseRoot) + std::wstring(valueRest);

    std::wstring joined(base);
    // A bare drive gets no separator: C: joined with x stays the drive-relative C:x, where C:\x
    // would name another place.
    const bool needsSeparator = !base.empty() && !isSeparator(base.back()) &&
                                !(base.size() == baseRoot.size() && isDriveRoot(baseRoot));
    if (needsSeparator && !valueRest.empty())
        joined += L'\\';
    joined += valueRest;
    return joined;
}

std::wstring lexicallyNormalWindowsPath(std::wstring_view path)
{
    const size_t rootLength = rootPathLength(path);
    const bool rooted = hasRootDirectory(path);
    std::vector<std::wstring_view> elements;
    bool trailingSeparator = false;

    std::wstring_view rest = path.substr(rootLength);
    while (!rest.empty()) {
        // Without a further separator the search gives npos, which min turns into the rest of the
        // text.
        const size_t end = std::min(rest.find_first_of(L"\\/"), rest.size());
        const std::wstring_view element = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));

        if (element.empty())
            continue; // a doubled separator
        trailingSeparator = false;
        if (element == L".") {
            trailingSeparator = true;
        } else if (element == L"..") {
            // A ".." cancels only a real name. In a relative path leading ones pile up, so ..\..\a
            // is kept; under a root directory they are dropped.
            if (!elements.empty() && elements.back() != L"..") {
                elements.pop_back();
                trailingSeparator = true;
            } else if (!rooted) {
                elements.push_back(element);
            }
        } else {
            elements.push_back(element);
        }
    }
    if (!path.empty() && isSeparator(path.back()) && path.size() > rootLength)
        trailingSeparator = true;
    if (elements.empty() || elements.back() == L"..")
        trailingSeparator = false;

    std::wstring normal(path.substr(0, rootLength));
    for (wchar_t& c : normal) {
        if (c == L'/')
            c = L'\\';
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            normal += L'\\';
        normal += elements[i];
    }
    if (trailingSeparator)
        normal += L'\\';
    // A relative path that cancels out, such as a\.., becomes "." rather than empty.
    return normal.empty() ? std::wstring(L".") : normal;
}

std::wstring withoutTrailingSeparators(std::wstring_view path)
{
    const size_t rootLength = rootPathLength(path);
    while (path.size() > rootLength && isSeparator(path.back()))
        path.remove_suffix(1);
    return std::wstring(path);
}

std::wstring extendedLengthPath(std::wstring_view normalPath)
{
    if (!isAbsoluteWindowsPath(normalPath))
        return std::wstring(normalPath);
    const std::wstring_view rootName = windowsRootName(normalPath);
    if (isDriveRoot(rootName))
        return L"\\\\?\\" + std::wstring(normalPath);
    // The ? or . of a device path is parsed like a server name, so these prefixes show up as root
    // names.
    if (rootName == L"\\\\?" || rootName == L"\\\\.")
        return std::wstring(normalPath);
    // Drops the two leading backslashes, which the UNC prefix replaces.
    return L"\\\\?\\UNC\\" + std::wstring(normalPath.substr(2));
}

bool isExtendedLengthPath(std::wstring_view path)
{
    return path.starts_with(L"\\\\?\\");
}

} // namespace Zelto
