#include "ui/WindowGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Zelto {
namespace {

struct WorkAreaCase {
    PixelRect workArea;
    float scale;
    PixelRect window;
};

TEST(WindowGeometry, ScaleAndPlacementFollowTheWorkArea)
{
    const WorkAreaCase cases[] = {
        // Large enough: the fixed largest scale, centred (245 / 2 truncates to 122).
        {{0, 0, 1920, 1040}, 0.7320442f, {430, 122, 1060, 795}},
        // The height limits: (728 - 35) / 1086.
        {{0, 0, 1366, 728}, 693.0f / 1086.0f, {221, 17, 924, 693}},
        // The width limits: (1024 - 24) / 1448; a work area that does not start at the origin.
        {{100, 50, 1024, 1400}, 1000.0f / 1448.0f, {100 + 12, 50 + 325, 1000, 750}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workArea.width << " x " << c.workArea.height);
        const float scale = windowScale(c.workArea.width, c.workArea.height);
        EXPECT_FLOAT_EQ(scale, c.scale);
        EXPECT_EQ(windowPlacement(c.workArea, scale), c.window);
    }
}

const LauncherButton& button(int id)
{
    return *std::find_if(launcherButtons.begin(), launcherButtons.end(),
                         [id](const LauncherButton& b) { return b.id == id; });
}

TEST(WindowGeometry, ButtonEdgesRoundOutwards)
{
    // 220 x 0.7320442 is about 161.05, yet the window covers the whole painted circle.
    EXPECT_EQ(buttonPlacement(button(ButtonStart), 0.7320442f), (PixelRect{860, 608, 162, 162}));
    EXPECT_EQ(buttonPlacement(button(ButtonExit), 1.0f), (PixelRect{1280, 110, 93, 74}));
    EXPECT_EQ(buttonPlacement(button(ButtonFacebook), 0.5f), (PixelRect{36, 466, 33, 32}));
}

TEST(WindowGeometry, TheButtonTableIsFixed)
{
    ASSERT_EQ(launcherButtons.size(), 9u);
    const int ids[] = {1, 2, 3, 4, 10, 20, 21, 22, 23};
    for (std::size_t i = 0; i < launcherButtons.size(); ++i)
        EXPECT_EQ(launcherButtons[i].id, ids[i]);
    EXPECT_TRUE(button(ButtonStart).circular);
    EXPECT_EQ(std::count_if(launcherButtons.begin(), launcherButtons.end(),
                            [](const LauncherButton& b) { return b.circular; }), 1);
    EXPECT_EQ(button(ButtonGameSettings).label, L"Game Settings");
    EXPECT_EQ(button(ButtonNewsMore).label, L"More: news");
}

TEST(WindowGeometry, DragBandIsTheTop275SkinRows)
{
    const float scale = 0.7320442f; // 275 x scale is about 201.3
    EXPECT_TRUE(inDragBand(0, scale));
    EXPECT_TRUE(inDragBand(201, scale));
    EXPECT_FALSE(inDragBand(202, scale));
    EXPECT_FALSE(inDragBand(500, scale));
    EXPECT_TRUE(inDragBand(274, 1.0f));
    EXPECT_FALSE(inDragBand(275, 1.0f));
}

} // namespace
} // namespace Zelto
