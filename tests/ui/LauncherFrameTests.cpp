// Frames as the renderer draws them for the window and the screenshot, with the skin that ships
// (this program carries the launcher's own resource script). Each frame is also written next to
// the test program, for people to look at.
#include "GdiplusSession.h"
#include "HostPath.h"
#include "ScratchFolder.h"
#include "ui/LauncherRenderer.h"
#include "ui/SkinAlpha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto {
namespace {

const auto* const gdiplus = testing::AddGlobalTestEnvironment(new TestSupport::GdiplusSession);

struct Area {
    int x, y, width, height;
};

// One rendered frame at the skin's own size, straight alpha, as screenshot mode makes it.
class Frame {
public:
    Frame(LauncherWindow& window, const char* name) : bitmap_(skinWidth, skinHeight, PixelFormat32bppARGB)
    {
        {
            Gdiplus::Graphics graphics(&bitmap_);
            renderLauncher(window, graphics, 1.0f, true);
            graphics.Flush(Gdiplus::FlushIntentionSync);
        }
        const Gdiplus::Rect whole(0, 0, skinWidth, skinHeight);
        Gdiplus::BitmapData data{};
        EXPECT_EQ(bitmap_.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data), Gdiplus::Ok);
        for (int y = 0; y < skinHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(data.Scan0)
                                                                     + std::ptrdiff_t{y} * data.Stride);
            pixels_.insert(pixels_.end(), row, row + skinWidth);
        }
        bitmap_.UnlockBits(&data);
        save(name);
    }

    std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * skinWidth + x]; }

    std::vector<std::uint32_t> area(const Area& a) const
    {
        std::vector<std::uint32_t> result;
        for (int y = a.y; y < a.y + a.height; ++y)
            for (int x = a.x; x < a.x + a.width; ++x)
                result.push_back(at(x, y));
        return result;
    }

    // The columns and rows of the area in which this frame differs from other.
    Area changedBounds(const Frame& other, const Area& a) const
    {
        int left = a.x + a.width, right = -1, top = a.y + a.height, bottom = -1;
        for (int y = a.y; y < a.y + a.height; ++y)
            for (int x = a.x; x < a.x + a.width; ++x)
                if (at(x, y) != other.at(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return {left, top, right - left + 1, bottom - top + 1};
    }

private:
    void save(const char* name)
    {
        const std::string path = ZELTO_TEST_BUILD_DIR "/tests/ui/frame-" + std::string(name) + ".png";
        EXPECT_TRUE(TestSupport::savePng(bitmap_, TestSupport::hostPath(path)));
    }

    Gdiplus::Bitmap bitmap_;
    std::vector<std::uint32_t> pixels_;
};

class LauncherFrame : public testing::Test {
protected:
    std::unique_ptr<LauncherWindow> windowWith(std::string_view configuration)
    {
        auto window = std::make_unique<LauncherWindow>();
        window->configPath = scratch.write("launcher-" + std::to_string(++configurations) + ".ini", configuration);
        window->skin = createLauncherSkin();
        EXPECT_TRUE(isSkinValid(window->skin));
        return window;
    }

    TestSupport::ScratchFolder scratch;
    int configurations = 0;
};

constexpr int newsRowTop[] = {650, 683, 716, 749, 782};
constexpr int newsRowHeight = 33;
constexpr int titleRight = 232 + 402;

Area newsRow(int row)
{
    return {111, newsRowTop[row - 1], 681, newsRowHeight};
}

TEST_F(LauncherFrame, LongNewsTitlesStayOnTheirOwnLine)
{
    const std::string longTitle = "Server maintenance on Thursday: the realm closes for new content, balance "
                                  "changes and a long list of fixes that nobody reads to the end";
    const auto empty = windowWith("[Event]\r\nTitle=Harvest Festival\r\n");
    const auto news = windowWith("[Event]\r\nTitle=Harvest Festival\r\n[News]\r\nTitle2=" + longTitle +
                                 "\r\nDate2=12.03.2025\r\nTitle4=" + longTitle + "\r\n");
    const Frame without(*empty, "news-empty");
    const Frame with(*news, "news-long-titles");

    // Nothing of a long title reaches the panel's header or a neighbouring row.
    const Area header{111, 600, 681, 49};
    EXPECT_TRUE(with.area(header) == without.area(header)) << "a title was drawn over the news header";
    for (int row : {1, 3, 5})
        EXPECT_TRUE(with.area(newsRow(row)) == without.area(newsRow(row))) << "a title reached row " << row;

    // Each title is one line in its own row, ending within its box; the date keeps its column.
    for (int row : {2, 4}) {
        SCOPED_TRACE(row);
        const Area drawn = with.changedBounds(without, {200, newsRowTop[row - 1], 440, newsRowHeight});
        ASSERT_GT(drawn.width, 300) << "the title is missing";
        EXPECT_LE(drawn.x + drawn.width, titleRight + 2);
        EXPECT_LE(drawn.height, 28) << "more than one line";
    }
    const Area date = with.changedBounds(without, {643, newsRowTop[1], 149, newsRowHeight});
    EXPECT_GT(date.width, 40) << "the date is missing";
    const Area undatedDate{643, newsRowTop[3], 149, newsRowHeight};
    EXPECT_TRUE(with.area(undatedDate) == without.area(undatedDate)) << "a row without a date shows one";
}

TEST_F(LauncherFrame, PercentagesOfCountsShowTheirWholeNumber)
{
    // 29 and 57 of 100 are the fractions whose product with 100 lands just below the number.
    const Area percentages{1037, 910, 102, 90};
    const auto render = [&](double download, double phase, const char* name) {
        auto window = windowWith("[Skin]\r\nUseReferenceContent=0\r\n");
        window->status.downloadFraction = download;
        window->status.phaseFraction = phase;
        return Frame(*window, name).area(percentages);
    };
    const auto counted = render(29.0 / 100.0, 57.0 / 100.0, "progress-29-of-100");
    EXPECT_TRUE(counted == render(0.2900001, 0.5700001, "progress-29-and-57")) << "not drawn as 29% and 57%";
    EXPECT_FALSE(counted == render(0.28, 0.56, "progress-28-and-56")) << "the percentages are not drawn";
}

} // namespace
} // namespace Zelto
