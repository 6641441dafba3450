#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The resolutions the settings window offers.
namespace Zelto {

struct Resolution {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const Resolution&) const = default;
};

// The current resolution first, then each display mode of at least 1024 x 720 that is not
// listed yet, in the order the system reports them (modes repeat per refresh rate and colour
// depth).
std::vector<Resolution> resolutionChoices(Resolution current, const std::vector<Resolution>& displayModes);

// "1920 x 1080".
std::wstring resolutionLabel(Resolution resolution);

// A resolution packed into a combo box item's value, height in the high 16 bits; and back.
std::uint32_t packResolution(Resolution resolution);
Resolution unpackResolution(std::uint32_t value);

} // namespace Zelto
