#include "launch/LaunchEnvironment.h"

#include <algorithm>

namespace Zelto {

namespace {

std::uint32_t foldedUnit(wchar_t c)
{
    const auto unit = std::uint32_t(c);
    return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit;
}

bool namesLaunchContext(std::wstring_view entry)
{
    const std::size_t prefixLength = launchContextVariable.size() + 1;
    if (entry.size() < prefixLength || entry[launchContextVariable.size()] != L'=')
        return false;
    return std::ranges::equal(entry.substr(0, launchContextVariable.size()), launchContextVariable,
                              [](wchar_t a, wchar_t b) { return foldedUnit(a) == foldedUnit(b); });
}

} // namespace

std::vector<std::wstring_view> environmentEntries(const wchar_t* block)
{
    std::vector<std::wstring_view> entries;
    for (std::wstring_view entry(block); !entry.empty(); entry = std::wstring_view(entry.data() + entry.size() + 1))
        entries.push_back(entry);
    return entries;
}

bool environmentEntryLess(std::wstring_view a, std::wstring_view b)
{
    return std::ranges::lexicographical_compare(a, b, std::less<>(), foldedUnit, foldedUnit);
}

std::wstring buildLaunchEnvironment(const std::vector<std::wstring_view>& inherited,
                                    std::uint64_t sectionHandleValue)
{
    const std::wstring contextEntry =
        std::wstring(launchContextVariable) + L"=" + std::to_wstring(sectionHandleValue);
    std::vector<std::wstring_view> entries;
    entries.reserve(inherited.size() + 1);
    std::ranges::copy_if(inherited, std::back_inserter(entries),
                         [](std::wstring_view entry) { return !namesLaunchContext(entry); });
    entries.push_back(contextEntry);
    std::ranges::stable_sort(entries, environmentEntryLess);

    std::wstring block;
    for (const auto entry : entries) {
        block.append(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

} // namespace Zelto
