#include "ui/LauncherText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace Zelto {
namespace {

TEST(LauncherText, FormatSpeed)
{
    const struct {
        double bytesPerSecond;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"0 KB/s"},
        {499.0, L"0 KB/s"},
        {1500.0, L"2 KB/s"},
        {999'999.0, L"1000 KB/s"},
        {1'000'000.0, L"1.00 MB/s"},
        {1'234'567.0, L"1.23 MB/s"},
        {2'345'678'901.0, L"2345.68 MB/s"},
        {-5.0, L"0 KB/s"},
        {std::numeric_limits<double>::infinity(), L"0 KB/s"},
        {std::numeric_limits<double>::quiet_NaN(), L"0 KB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSpeed(c.bytesPerSecond), c.text) << c.bytesPerSecond;
}

TEST(LauncherText, FormatSpeedIgnoresTheLocale)
{
    // A locale with a decimal comma must not change the display.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "German"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::wstring text = formatSpeed(1'234'567.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, L"1.23 MB/s");
}

TEST(LauncherText, PercentTruncates)
{
    const struct {
        double fraction;
        const wchar_t* text;
    } cases[] = {{0.0, L"0%"}, {0.72, L"72%"}, {0.999, L"99%"}, {1.0, L"100%"}, {1.5, L"150%"}};
    for (const auto& c : cases)
        EXPECT_EQ(percentText(c.fraction), c.text) << c.fraction;
}

TEST(LauncherText, StatusLineAddsTheReleaseOnceReady)
{
    Progress status;
    status.statusText = L"Client verified. Ready to play!";
    status.detailText = L"Release 1.2";
    EXPECT_EQ(statusLineText(status), L"Client verified. Ready to play!");
    status.readyToStart = true;
    EXPECT_EQ(statusLineText(status), L"Client verified. Ready to play! Release 1.2");
    status.detailText.clear();
    EXPECT_EQ(statusLineText(status), L"Client verified. Ready to play!");
}

TEST(LauncherText, StartTooltipChoice)
{
    Progress ready;
    ready.readyToStart = true;
    ready.statusText = L"Client verified. Ready to play!";
    Progress notReady;
    notReady.statusText = L"Verifying installed client files...";

    const struct {
        StartTooltipState state;
        const Progress& status;
        std::wstring text;
    } cases[] = {
        {{true, true, false}, notReady,
         L"Verifying installed client files... The game cannot start while verification or an update is in progress."},
        {{true, false, true}, ready,
         L"Client verified. Ready to play! The game cannot start while verification or an update is in progress."},
        {{false, true, false}, ready, L"Check for a new release and open another game client."},
        {{false, true, true}, notReady, L"Verify or repair the client, then start the game when it is ready."},
        {{false, false, false}, ready, L"Update hosting is not configured. Contact the server administrator."},
        {{false, false, true}, ready, L"Check for a new release and start the verified game."},
        {{false, false, true}, notReady, L"Verify or repair the client, then start the game when it is ready."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startTooltipText(c.state, c.status), c.text);
}

} // namespace
} // namespace Zelto

namespace Zelto {
namespace {

TEST(LauncherText, OnlySecureWebAddressesAreOpened)
{
    const struct {
        const wchar_t* value;
        bool opened;
    } cases[] = {
        {L"https://discord.example/invite", true},
        {L"https://", true},
        {L"", false},
        {L"https:/", false},
        {L"http://discord.example/invite", false},
        {L"HTTPS://discord.example/invite", false},
        {L" https://discord.example", false},
        {L"mailto:team@example.org", false},
        {L"file:///C:/Windows/System32/calc.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOpenableLink(c.value), c.opened) << c.value;
}

} // namespace
} // namespace Zelto
