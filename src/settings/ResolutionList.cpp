/*
 * Builds the list of selectable sizes, their labels and a 32-bit packed form. Because choices
 * starts with the current size, that entry is listed even if it is below the minimum, and a
 * display mode equal to it is not added again.
 */
#include "settings/ResolutionList.h"

#include <algorithm>

namespace Zelto {

std::vector<Resolution> resolutionChoices(Resolution current, const std::vector<Resolution>& displayModes)
{
    std::vector<Resolution> choices{current};
    for (const Resolution& mode : displayModes) {
        if (mode.width < 1024 || mode.height < 720 || std::ranges::find(choices, mode) != choices.end())
            continue;
        choices.push_back(mode);
    }
    return choices;
}

std::wstring resolutionLabel(Resolution resolution)
{
    return std::to_wstring(resolution.width) + L" x " + std::to_wstring(resolution.height);
}

std::uint32_t packResolution(Resolution resolution)
{
    // Both sides must fit in 16 bits: 1920 x 1080 becomes 0x04380780.
    return (static_cast<std::uint32_t>(resolution.height) << 16) |
           (static_cast<std::uint32_t>(resolution.width) & 0xFFFF);
}

Resolution unpackResolution(std::uint32_t value)
{
    return {static_cast<std::int32_t>(value & 0xFFFF), static_cast<std::int32_t>(value >> 16)};
}

} // namespace Zelto
