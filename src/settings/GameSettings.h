#pragma once

#include <cstdint>
#include <string>

// The seven options of the game's own settings file that the launcher lets a player change.
namespace Zelto {

struct GameSettings {
    std::int32_t width = 1280;
    std::int32_t height = 720;
    bool windowed = true;
    std::int32_t masterVolume = 100; // percent
    std::int32_t musicVolume = 50;
    std::int32_t effectsVolume = 100;
    std::int32_t environmentVolume = 100;

    bool operator==(const GameSettings&) const = default;
};

// Fails with "Choose a valid game resolution." unless the width is 1024..16384 and the height
// 720..16384, then with "Sound volumes must be between 0 and 100." when a volume is outside
// 0..100.
void validateGameSettings(const GameSettings& settings);

// A volume percent as the file stores it, a fraction of 1 with two decimals: 5 -> "0.05".
std::string formatVolume(std::int32_t percent);

} // namespace Zelto
