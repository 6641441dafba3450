// This program embeds a reference image one pixel too narrow (1447 x 1086) with the real
// alpha image.
#include "GdiplusSession.h"
#include "ui/LauncherSkin.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

const auto* const gdiplus = testing::AddGlobalTestEnvironment(new TestSupport::GdiplusSession);

TEST(WrongSizeSkin, LeavesTheSkinInvalidWithoutAnError)
{
    const auto reference = loadSkinImage(201);
    ASSERT_TRUE(reference) << "the narrow image itself decodes";
    EXPECT_EQ(reference->GetWidth(), 1447u);

    LauncherSkin skin;
    EXPECT_NO_THROW(skin = createLauncherSkin());
    EXPECT_FALSE(isSkinValid(skin));
}

} // namespace
} // namespace Zelto
