#include "ui/SkinAlpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto {
namespace {

constexpr std::uint32_t referenceColour = 0x00102030; // what the inner opaque area must show
constexpr std::uint32_t authoredColour = 0x00A0B0C0;  // the alpha image's own colour

// A 20 x 20 picture: an opaque alpha image with a transparent block of 10 x 10 at the top left,
// so there are at least 100 pixels of each kind. Single pixels are then changed per case.
struct Picture {
    static constexpr int size = 20;
    std::vector<std::uint32_t> reference;
    std::vector<std::uint32_t> alpha;

    Picture()
        : reference(size * size, 0xFF000000 | referenceColour),
          alpha(size * size, 0xFF000000 | authoredColour)
    {
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                setAlpha(x, y, 0);
    }
    void setAlpha(int x, int y, std::uint32_t a)
    {
        std::uint32_t& pixel = alpha[static_cast<std::size_t>(y * size + x)];
        pixel = (a << 24) | (pixel & 0x00FFFFFF);
    }
    std::vector<std::uint32_t> compose() const { return composeSkinAlpha(reference, alpha, size, size); }
    static std::uint32_t at(const std::vector<std::uint32_t>& merged, int x, int y)
    {
        return merged[static_cast<std::size_t>(y * size + x)];
    }
};

struct AlphaCase {
    const char* name;
    std::uint32_t authored;
    std::uint32_t expected;
};

class AuthoredAlpha : public testing::TestWithParam<AlphaCase> {};

// A pixel far from the cutout block, so only its own alpha decides.
TEST_P(AuthoredAlpha, MapsToTheWindowAlpha)
{
    Picture picture;
    picture.setAlpha(15, 15, GetParam().authored);
    EXPECT_EQ(Picture::at(picture.compose(), 15, 15), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, AuthoredAlpha, testing::Values(
    AlphaCase{"Alpha0IsTransparentBlack", 0, 0},
    AlphaCase{"Alpha8IsTransparentBlack", 8, 0},
    AlphaCase{"Alpha9KeepsItsAlphaAndAuthoredColour", 9, 0x09000000 | authoredColour},
    AlphaCase{"Alpha244KeepsItsAlphaAndAuthoredColour", 244, 0xF4000000 | authoredColour},
    AlphaCase{"Alpha245IsOpaqueWithReferenceColour", 245, 0xFF000000 | referenceColour},
    AlphaCase{"Alpha255IsOpaqueWithReferenceColour", 255, 0xFF000000 | referenceColour}),
    [](const testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

TEST(ComposeSkinAlpha, EdgeBandOfThreeStepsKeepsTheAuthoredColour)
{
    // The block covers x 0..9 on rows 0..9: on row 5, x = 10 is 1 step away, x = 12 three, x = 13 four.
    const auto merged = Picture().compose();
    EXPECT_EQ(Picture::at(merged, 10, 5), 0xFF000000 | authoredColour);
    EXPECT_EQ(Picture::at(merged, 12, 5), 0xFF000000 | authoredColour) << "exactly 3 steps";
    EXPECT_EQ(Picture::at(merged, 13, 5), 0xFF000000 | referenceColour) << "4 steps";
    EXPECT_EQ(Picture::at(merged, 5, 13), 0xFF000000 | referenceColour) << "4 steps down";
}

TEST(ComposeSkinAlpha, DiagonalNeighboursDoNotCount)
{
    // (10, 10) touches the block's corner (9, 9) only diagonally: 2 steps, inside the band.
    // (11, 11) is diagonally next to (10, 10) but 4 steps from the block: reference colour.
    const auto merged = Picture().compose();
    EXPECT_EQ(Picture::at(merged, 10, 10), 0xFF000000 | authoredColour);
    EXPECT_EQ(Picture::at(merged, 11, 11), 0xFF000000 | referenceColour);
}

TEST(ComposeSkinAlpha, SemiTransparentPixelsCarryTheSpreadWithoutStoppingIt)
{
    // A soft pixel right beside the block is itself 1 step away; the spread passes through it.
    Picture picture;
    picture.setAlpha(10, 5, 128);
    const auto merged = picture.compose();
    EXPECT_EQ(Picture::at(merged, 10, 5), 0x80000000 | authoredColour);
    EXPECT_EQ(Picture::at(merged, 12, 5), 0xFF000000 | authoredColour);
    EXPECT_EQ(Picture::at(merged, 13, 5), 0xFF000000 | referenceColour);
}

TEST(ComposeSkinAlpha, AlphaNineEverywhereHasNoUsableCutout)
{
    Picture picture;
    for (std::uint32_t& pixel : picture.alpha)
        pixel = 0x09000000 | authoredColour;
    EXPECT_THROW(
        try { picture.compose(); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The launcher alpha asset has no usable cutout.");
            throw;
        },
        std::runtime_error);
}

TEST(ComposeSkinAlpha, NeedsAHundredTransparentAndAHundredOpaquePixels)
{
    Picture picture; // exactly 100 transparent pixels and 300 opaque ones
    EXPECT_NO_THROW(picture.compose());
    picture.setAlpha(0, 0, 255);
    EXPECT_THROW(picture.compose(), std::runtime_error) << "99 transparent pixels";

    Picture mostlyClear;
    for (int y = 0; y < Picture::size; ++y)
        for (int x = 0; x < Picture::size; ++x)
            mostlyClear.setAlpha(x, y, y * Picture::size + x < 300 ? 0 : 255);
    EXPECT_NO_THROW(mostlyClear.compose()) << "100 opaque pixels";
    mostlyClear.setAlpha(19, 19, 200);
    EXPECT_THROW(mostlyClear.compose(), std::runtime_error) << "99 opaque pixels";
}

struct DimensionCase {
    const char* name;
    int width;
    int height;
    std::size_t referenceCount;
    std::size_t alphaCount;
};

class Dimensions : public testing::TestWithParam<DimensionCase> {};

TEST_P(Dimensions, AreRejected)
{
    const DimensionCase& c = GetParam();
    const std::vector<std::uint32_t> reference(c.referenceCount, 0xFF000000);
    const std::vector<std::uint32_t> alpha(c.alphaCount, 0);
    try {
        composeSkinAlpha(reference, alpha, c.width, c.height);
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid authored launcher alpha dimensions.");
    }
}

INSTANTIATE_TEST_SUITE_P(Invalid, Dimensions, testing::Values(
    DimensionCase{"ZeroWidth", 0, 20, 0, 0},
    DimensionCase{"NegativeHeight", 20, -1, 0, 0},
    DimensionCase{"WiderThan8192", 8193, 1, 8193, 8193},
    DimensionCase{"ReferenceTooShort", 20, 20, 399, 399},
    DimensionCase{"ReferenceTooLong", 20, 20, 401, 401},
    DimensionCase{"AlphaLengthDiffers", 20, 20, 400, 401}),
    [](const testing::TestParamInfo<DimensionCase>& info) { return std::string(info.param.name); });

TEST(ComposeSkinAlpha, LargestDimensionIsAccepted)
{
    // 8192 x 1 with 150 transparent pixels at each end: legal, and the spread stops at the ends.
    std::vector<std::uint32_t> reference(8192, 0xFF000000 | referenceColour);
    std::vector<std::uint32_t> alpha(8192, 0xFF000000 | authoredColour);
    for (int i = 0; i < 150; ++i) {
        alpha[static_cast<std::size_t>(i)] = 0;
        alpha[static_cast<std::size_t>(8191 - i)] = 0;
    }
    const auto merged = composeSkinAlpha(reference, alpha, 8192, 1);
    EXPECT_EQ(merged[0], 0u);
    EXPECT_EQ(merged[152], 0xFF000000 | authoredColour);
    EXPECT_EQ(merged[153], 0xFF000000 | referenceColour);
    EXPECT_EQ(merged[8191 - 153], 0xFF000000 | referenceColour);
}

} // namespace
} // namespace Zelto
