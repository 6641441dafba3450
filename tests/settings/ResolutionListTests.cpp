#include "settings/ResolutionList.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

TEST(ResolutionList, CurrentFirstThenLargeEnoughModesOnceEachInSystemOrder)
{
    // Modes repeat per refresh rate and colour depth.
    const std::vector<Resolution> modes{{800, 600},   {1280, 720}, {1920, 1080}, {1280, 700},
                                        {1280, 720},  {1920, 1080}, {1024, 768}, {1000, 800},
                                        {2560, 1440}, {1024, 720}};
    const std::vector<Resolution> expected{{1920, 1080}, {1280, 720}, {1024, 768}, {2560, 1440}, {1024, 720}};
    EXPECT_EQ(resolutionChoices({1920, 1080}, modes), expected);

    // The file's resolution is offered even when the display has no such mode.
    const std::vector<Resolution> onlyCurrent{{3000, 2000}};
    EXPECT_EQ(resolutionChoices({3000, 2000}, {{800, 600}}), onlyCurrent);
}

TEST(ResolutionList, LabelsAndItemValues)
{
    EXPECT_EQ(resolutionLabel({1920, 1080}), L"1920 x 1080");
    EXPECT_EQ(packResolution({1920, 1080}), (1080u << 16) | 1920u);
    EXPECT_EQ(packResolution({16384, 16384}), 0x40004000u);
    EXPECT_EQ(unpackResolution(packResolution({16384, 720})), (Resolution{16384, 720}));
}

} // namespace
} // namespace Zelto
