#pragma once

#include "ui/LauncherButton.h"
#include "ui/SkinAlpha.h"

// Where the launcher window and its buttons go, in screen and window pixels. Portable.
namespace Zelto {

// The window is never drawn larger than this share of the skin (1060 / 1448).
inline constexpr float largestWindowScale = 0.7320442f;
// The top band that drags the window, in skin pixels.
inline constexpr float dragBandHeight = 275.0f;

struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Window pixels per skin pixel for a desktop work area: the largest scale that leaves a margin
// of 24 x 35 pixels, and never more than largestWindowScale.
float windowScale(int workAreaWidth, int workAreaHeight);

// The window's rectangle: the skin at that scale, centred in the work area.
PixelRect windowPlacement(const PixelRect& workArea, float scale);

// A button's child window: left and top edges go down to whole pixels, right and bottom edges
// up, so the window always covers the painted button.
PixelRect buttonPlacement(const LauncherButton& button, float scale);

// Whether a press at this client y (window pixels) falls in the drag band.
bool inDragBand(int clientY, float scale);

} // namespace Zelto
