// This program carries the launcher's own resource script, so the skin is built from the
// images that ship.
#include "GdiplusSession.h"
#include "HostPath.h"
#include "ui/LauncherSkin.h"
#include "ui/SkinAlpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelto {
namespace {

const auto* const gdiplus = testing::AddGlobalTestEnvironment(new TestSupport::GdiplusSession);

std::uint32_t pixelAt(Gdiplus::Bitmap& bitmap, int x, int y)
{
    Gdiplus::Color colour;
    EXPECT_EQ(bitmap.GetPixel(x, y, &colour), Gdiplus::Ok);
    return colour.GetValue();
}

std::vector<std::uint32_t> allPixels(Gdiplus::Bitmap& bitmap)
{
    const Gdiplus::Rect whole(0, 0, skinWidth, skinHeight);
    Gdiplus::BitmapData data{};
    std::vector<std::uint32_t> pixels;
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok)
        return pixels;
    for (int y = 0; y < skinHeight; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(data.Scan0)
                                                                 + std::ptrdiff_t{y} * data.Stride);
        pixels.insert(pixels.end(), row, row + skinWidth);
    }
    bitmap.UnlockBits(&data);
    return pixels;
}

// Pixels of a rectangle whose colour is the captions' cream fill (or very near it).
int creamPixels(Gdiplus::Bitmap& bitmap, int x, int y, int width, int height)
{
    int count = 0;
    for (int py = y; py < y + height; ++py)
        for (int px = x; px < x + width; ++px) {
            const std::uint32_t c = pixelAt(bitmap, px, py);
            count += ((c >> 16) & 0xFF) >= 0xF0 && ((c >> 8) & 0xFF) >= 0xE4 && (c & 0xFF) >= 0xC0;
        }
    return count;
}

// Writes the composed skin next to the test program, for people to look at.
void saveForInspection(Gdiplus::Bitmap& bitmap)
{
    EXPECT_TRUE(TestSupport::savePng(bitmap, TestSupport::hostPath(ZELTO_TEST_BUILD_DIR "/tests/ui/composed-skin.png")));
}

class ShippedSkin : public testing::Test {
protected:
    static void SetUpTestSuite() { skin = new LauncherSkin(createLauncherSkin()); }
    static void TearDownTestSuite() { delete skin; }
    static LauncherSkin* skin;
};
LauncherSkin* ShippedSkin::skin = nullptr;

TEST_F(ShippedSkin, IsValidWithTwoFullSizeCopies)
{
    ASSERT_TRUE(isSkinValid(*skin));
    ASSERT_TRUE(skin->source);
    for (Gdiplus::Bitmap* bitmap : {skin->background.get(), skin->source.get()}) {
        EXPECT_EQ(bitmap->GetWidth(), static_cast<UINT>(skinWidth));
        EXPECT_EQ(bitmap->GetHeight(), static_cast<UINT>(skinHeight));
        EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat32bppARGB);
    }
    EXPECT_EQ(allPixels(*skin->background), allPixels(*skin->source)) << "the two copies differ";
    saveForInspection(*skin->source);
}

TEST_F(ShippedSkin, CutoutIsTransparentBlack)
{
    ASSERT_TRUE(isSkinValid(*skin));
    for (const auto& [x, y] : {std::pair{0, 0}, {skinWidth - 1, 0}, {0, skinHeight - 1},
                             {skinWidth - 1, skinHeight - 1}, {600, skinHeight - 1},
                             {skinWidth - 2, 600}, {skinWidth - 1, 600}, {200, 40}})
        EXPECT_EQ(pixelAt(*skin->source, x, y), 0u) << x << ", " << y;
}

TEST_F(ShippedSkin, InnerAreaShowsTheReferenceAndTheRimStaysSoft)
{
    ASSERT_TRUE(isSkinValid(*skin));
    const auto reference = loadSkinImage(201);
    ASSERT_TRUE(reference);
    // START's centre and a point of the hero picture: opaque reference colours.
    for (const auto& [x, y] : {std::pair{1286, 941}, {1000, 500}})
        EXPECT_EQ(pixelAt(*skin->source, x, y), pixelAt(*reference, x, y) | 0xFF000000u);
    // Along a row through the left side of the frame: soft pixels between clear and opaque.
    int soft = 0;
    for (int x = 0; x < 6; ++x) {
        const std::uint32_t alpha = pixelAt(*skin->source, x, 600) >> 24;
        soft += alpha > 8 && alpha < 245;
    }
    EXPECT_GE(soft, 1);
}

TEST_F(ShippedSkin, BakedCaptionsArePaintedOnTheirPlates)
{
    ASSERT_TRUE(isSkinValid(*skin));
    // The top rows of the plates show their gradient's first colour: amber for the light
    // plates, burnt brown for the dark ones (text never reaches the very top-left corner).
    const auto closeTo = [](std::uint32_t actual, std::uint32_t expected) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 6)
                return false;
        return (actual >> 24) == 0xFF;
    };
    EXPECT_PRED2(closeTo, pixelAt(*skin->source, 283, 309), 0xFFFFAA00u);
    EXPECT_PRED2(closeTo, pixelAt(*skin->source, 181, 597), 0xFFFFAA00u);
    EXPECT_PRED2(closeTo, pixelAt(*skin->source, 1146, 158), 0xFF702E00u);
    EXPECT_PRED2(closeTo, pixelAt(*skin->source, 693, 544), 0xFF702E00u);
    // Text in bold italic "Arial": cream fill inside every label (none if the font were missing).
    EXPECT_GT(creamPixels(*skin->source, 282, 308, 160, 39), 150) << "Event";
    EXPECT_GT(creamPixels(*skin->source, 180, 596, 164, 39), 150) << "News";
    EXPECT_GT(creamPixels(*skin->source, 1145, 157, 105, 23), 80) << "Settings";
    EXPECT_GT(creamPixels(*skin->source, 1293, 158, 63, 22), 40) << "Exit";
    EXPECT_GT(creamPixels(*skin->source, 692, 543, 71, 28), 60) << "event More";
    EXPECT_GT(creamPixels(*skin->source, 694, 820, 71, 28), 60) << "news More";
}

TEST(LauncherFonts, FamiliesTheWindowDrawsWithAreInstalled)
{
    for (const wchar_t* name : {L"Arial", L"Segoe UI"}) {
        const Gdiplus::FontFamily family(name);
        EXPECT_EQ(family.GetLastStatus(), Gdiplus::Ok) << "no font family for " << testing::PrintToString(std::wstring(name));
    }
}

TEST(LoadSkinImage, MissingResourceGivesNothing)
{
    EXPECT_FALSE(loadSkinImage(299));
    EXPECT_FALSE(loadSkinImage(203)) << "the embedded configuration is not an image";
}

} // namespace
} // namespace Zelto
