#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The environment block a started game receives: the launcher's own entries, none of them
// announcing a launch context, plus the one entry that names the game's inherited section.
// Portable.
namespace Zelto {

inline constexpr std::wstring_view launchContextVariable = L"ZELTO_LAUNCH_CONTEXT";

// The entries of an environment block: zero-terminated texts ended by an empty one.
std::vector<std::wstring_view> environmentEntries(const wchar_t* block);

// The order the platform's own case-insensitive comparison (_wcsicmp) gives: UTF-16 units
// compared after folding A-Z to a-z.
bool environmentEntryLess(std::wstring_view a, std::wstring_view b);

// Every inherited entry except those naming the launch context in any letter case, the entry
// "ZELTO_LAUNCH_CONTEXT=<handle value>", sorted, each ended by a zero, and a final zero.
std::wstring buildLaunchEnvironment(const std::vector<std::wstring_view>& inherited,
                                    std::uint64_t sectionHandleValue);

} // namespace Zelto
