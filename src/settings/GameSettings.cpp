/*
 * Checks game settings against the launcher's limits, resolution first and volumes after, stopping
 * at the first one that fails, and turns a whole volume percent into the decimal fraction the
 * settings file holds.
 */
#include "settings/GameSettings.h"
#include "base/UserError.h"


namespace Zelto {
namespace {

bool inRange(std::int32_t value, std::int32_t lowest, std::int32_t highest)
{
    return value >= lowest && value <= highest;
}

// Compared as unsigned, so a negative volume counts as far too high.
bool volumeValid(std::int32_t percent)
{
    // For example, -1 becomes 4294967295, so one comparison covers both ends of the range.
    return static_cast<std::uint32_t>(percent) <= 100;
}

} // namespace

void validateGameSettings(const GameSettings& settings)
{
    if (!inRange(settings.width, 1024, 16384) || !inRange(settings.height, 720, 16384))
        fail("Choose a valid game resolution.");
    for (const std::int32_t volume : {settings.masterVolume, settings.musicVolume,
                                      settings.effectsVolume, settings.environmentVolume})
        if (!volumeValid(volume))
            fail("Sound volumes must be between 0 and 100.");
}

std::string formatVolume(std::int32_t percent)
{
    // Below 10 the hundredths need a leading zero: 50 gives "0.50" and 100 gives "1" + ".0" + "0"
    // = "1.00".
    const std::int32_t hundredths = percent % 100;
    return std::to_string(percent / 100) + (hundredths < 10 ? ".0" : ".") + std::to_string(hundredths);
}

} // namespace Zelto
