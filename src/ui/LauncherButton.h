#pragma once

#include <array>
#include <string_view>

namespace Zelto {

// Control ids of the nine skin buttons; 1 and 2 are also the dialog manager's OK and Cancel.
enum ButtonId : int {
    ButtonGameSettings = 1,
    ButtonExit = 2,
    ButtonEventMore = 3,
    ButtonNewsMore = 4,
    ButtonStart = 10,
    ButtonFacebook = 20,
    ButtonDiscord = 21,
    ButtonYouTube = 22,
    ButtonX = 23,
};

// One painted button of the skin. The rectangle is in skin pixels; the label is also the text
// of the child window that takes the button's input.
struct LauncherButton {
    int id;
    float x;
    float y;
    float width;
    float height;
    std::wstring_view label;
    bool circular;
};

inline constexpr std::array<LauncherButton, 9> launcherButtons{{
    {ButtonGameSettings, 1137, 110, 122, 74, L"Game Settings", false},
    {ButtonExit, 1280, 110, 93, 74, L"Exit", false},
    {ButtonEventMore, 673, 536, 121, 43, L"More: event", false},
    {ButtonNewsMore, 675, 815, 121, 40, L"More: news", false},
    {ButtonStart, 1176, 831, 220, 220, L"START", true},
    {ButtonFacebook, 73, 932, 64, 64, L"Facebook", false},
    {ButtonDiscord, 151, 932, 64, 64, L"Discord", false},
    {ButtonYouTube, 228, 932, 64, 64, L"YouTube", false},
    {ButtonX, 304, 932, 64, 64, L"X", false},
}};

} // namespace Zelto
