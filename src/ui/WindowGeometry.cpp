/*
 * Converts between skin units and pixels for the window, its buttons and the drag band, using one
 * scale factor throughout. The functions keep no state: windowScale's result is meant to be passed
 * to the others.
 */
#include "ui/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace Zelto {

float windowScale(int workAreaWidth, int workAreaHeight)
{
    const float byWidth = static_cast<float>(workAreaWidth - 24) / static_cast<float>(skinWidth);
    const float byHeight = static_cast<float>(workAreaHeight - 35) / static_cast<float>(skinHeight);
    // The tightest limit wins: a 1024 x 728 work area gives 1000 / 1448 = 0.691 by width and 693 /
    // 1086 = 0.638 by height, so 0.638 is used.
    return std::min({largestWindowScale, byWidth, byHeight});
}

PixelRect windowPlacement(const PixelRect& workArea, float scale)
{
    const int width = static_cast<int>(scale * static_cast<float>(skinWidth));
    const int height = static_cast<int>(scale * static_cast<float>(skinHeight));
    return {workArea.left + (workArea.width - width) / 2, workArea.top + (workArea.height - height) / 2, width,
            height};
}

PixelRect buttonPlacement(const LauncherButton& button, float scale)
{
    // At scale 0.5, x = 101 and width 50 span 50.5 to 75.5, which becomes 50 to 76: 26 pixels
    // wide.
    const int left = static_cast<int>(std::floor(button.x * scale));
    const int top = static_cast<int>(std::floor(button.y * scale));
    const int right = static_cast<int>(std::ceil((button.x + button.width) * scale));
    const int bottom = static_cast<int>(std::ceil((button.y + button.height) * scale));
    return {left, top, right - left, bottom - top};
}

bool inDragBand(int clientY, float scale)
{
    return static_cast<float>(clientY) < dragBandHeight * scale;
}

} // namespace Zelto
