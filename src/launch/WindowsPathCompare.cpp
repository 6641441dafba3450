#include "launch/WindowsPathCompare.h"

#include "manifest/TextEncoding.h"

#include <algorithm>
#include <vector>

namespace Zelto {

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

std::vector<std::wstring_view> splitElements(std::wstring_view text)
{
    std::vector<std::wstring_view> elements;
    while (!text.empty()) {
        const auto end = std::size_t(std::ranges::find_if(text, isSeparator) - text.begin());
        if (end > 0)
            elements.push_back(text.substr(0, end));
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return elements;
}

} // namespace

std::wstring normalizeWindowsPath(std::wstring_view path)
{
    std::wstring result;
    std::size_t fixedElements = 0; // the server and share of a UNC path
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        result = L"\\\\";
        fixedElements = 2;
        path.remove_prefix(2);
    } else if (path.size() >= 2 && path[1] == L':') {
        result = path.substr(0, 2);
        path.remove_prefix(2);
        if (!path.empty() && isSeparator(path[0]))
            result += L'\\';
    } else if (!path.empty() && isSeparator(path[0])) {
        result = L"\\";
    }

    std::vector<std::wstring_view> kept;
    for (const auto element : splitElements(path)) {
        if (element == L".")
            continue;
        if (element == L"..") {
            if (kept.size() > fixedElements)
                kept.pop_back();
            continue;
        }
        kept.push_back(element);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            result += L'\\';
        result += kept[i];
    }
    return result;
}

bool sameWindowsPath(std::wstring_view a, std::wstring_view b)
{
    const auto upperA = upperCaseInvariant(normalizeWindowsPath(a));
    const auto upperB = upperCaseInvariant(normalizeWindowsPath(b));
    return upperA && upperB && *upperA == *upperB;
}

} // namespace Zelto
