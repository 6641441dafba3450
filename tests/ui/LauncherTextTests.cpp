/*
 * Checks the short strings the launcher puts on screen: speed, percentage, titles cut to one line,
 * the status line and the start tooltip, plus the test that decides which links may be opened.
 * Nearly all of it is tables of an input and the exact expected result, run in a loop that prints
 * the failing input. The tests share no objects, but the locale test changes a setting of the
 * whole process and has to put it back.
 */
#include "ui/LauncherText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <limits>

namespace Zelto {
namespace {

TEST(LauncherText, FormatSpeed)
{
    // The unit is chosen before rounding: 999'999 is still below a million, so it is shown as 1000
    // KB/s and not as 1.00 MB/s. A KB is 1000 bytes here, and 1500 rounds to 2. Negative, infinite
    // and NaN speeds all fall back to zero.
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
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here leaves no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "German"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::wstring text = formatSpeed(1'234'567.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, L"1.23 MB/s");
}

TEST(LauncherText, PercentTruncates)
{
    // 0.999 must give 99%, not a rounded 100% before the work is complete. Values above one are
    // not clamped.
    const struct {
        double fraction;
        const wchar_t* text;
    } cases[] = {{0.0, L"0%"}, {0.72, L"72%"}, {0.999, L"99%"}, {1.0, L"100%"}, {1.5, L"150%"}};
    for (const auto& c : cases)
        EXPECT_EQ(percentText(c.fraction), c.text) << c.fraction;
}

TEST(LauncherText, PercentOfCountsIsTheWholePercentage)
{
    // k of 100 (0.29, 0.57 and 0.58 times 100 land just below k in doubles) and the ratios the
    // engine makes of byte and file counts.
    for (int k = 0; k <= 100; ++k)
        EXPECT_EQ(percentText(static_cast<double>(k) / 100.0), std::to_wstring(k) + L"%") << k;
    for (std::uint64_t total : {7ull, 300ull, 4096ull, 1'000'003ull, 2'000'000'000ull, 68'719'476'736ull}) {
        // The sample total - 1 limits how generous a correction for rounding errors may be: for
        // the largest total it lies about 1.5e-9 percentage points below 100 and must still read
        // 99%.
        const std::uint64_t samples[] = {1, total / 3, total / 2, total * 29 / 100, total * 57 / 100, total - 1, total};
        for (std::uint64_t done : samples) {
            // Integer division gives the exact expected value; the largest product, about 6.9e12,
            // fits easily in 64 bits.
            const std::uint64_t whole = done * 100 / total;
            EXPECT_EQ(percentText(static_cast<double>(done) / static_cast<double>(total)), std::to_wstring(whole) + L"%")
                << done << " of " << total;
        }
    }
    // NaN is what zero divided by zero would produce.
    EXPECT_EQ(percentText(std::numeric_limits<double>::quiet_NaN()), L"0%");
}

// Every character ten units wide, the ellipsis too; a surrogate pair is one character.
float tenPerCharacter(std::wstring_view text)
{
    float width = 0;
    // The low half of a surrogate pair adds nothing, so the pair is counted once, through its high
    // half.
    for (wchar_t c : text)
        width += (c >= 0xDC00 && c <= 0xDFFF) ? 0.0f : 10.0f;
    return width;
}

TEST(LauncherText, OneLineCutsAtAWordBoundaryWithAnEllipsis)
{
    // The full maintenance title has 26 characters, so 259 is one unit short. "Server maintenance"
    // with the ellipsis needs 190, and at 189 the cut moves back to "Server". At 60 not even that
    // word fits with the ellipsis, so the word itself is cut. The ellipsis is returned even where
    // it is wider than the space, as at width 5.
    const struct {
        const wchar_t* text;
        float width;
        const wchar_t* shown;
    } cases[] = {
        {L"Short title", 110, L"Short title"},
        {L"", 0, L""},
        {L"Server maintenance tonight", 259, L"Server maintenance\u2026"},
        {L"Server maintenance tonight", 190, L"Server maintenance\u2026"},
        {L"Server maintenance tonight", 189, L"Server\u2026"},
        {L"Server   maintenance tonight", 120, L"Server\u2026"},
        {L"Server maintenance tonight", 60, L"Serve\u2026"},
        {L"Supercalifragilistic words", 100, L"Supercali\u2026"},
        {L"Supercalifragilistic", 10, L"\u2026"},
        {L"Supercalifragilistic", 5, L"\u2026"},
        {L"[12.03.2025 and later]", 159, L"[12.03.2025\u2026"},
        {L"Ab \U0001F600\U0001F600\U0001F600", 50, L"Ab\u2026"},
        {L"\U0001F600\U0001F600\U0001F600", 25, L"\U0001F600\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitOnOneLine(c.text, c.width, tenPerCharacter), c.shown) << c.width;
}

TEST(LauncherText, OneLineMeasuresFewCandidates)
{
    // The title is 1000 characters long, and trying lengths one by one from either end would far
    // exceed the limit of 12. Halving the range needs about ten measurements.
    std::wstring title;
    for (int word = 0; word < 200; ++word)
        title += L"word ";
    int measurements = 0;
    const std::wstring shown = fitOnOneLine(title, 400, [&](std::wstring_view text) {
        ++measurements;
        return tenPerCharacter(text);
    });
    EXPECT_EQ(shown.size(), 40u); // eight words with their gaps, and the ellipsis
    EXPECT_LE(measurements, 12);
}

TEST(LauncherText, StatusLineAddsTheReleaseOnceReady)
{
    Progress status;
    status.statusText = L"Client verified. Ready to play!";
    status.detailText = L"Release 1.2";
    EXPECT_EQ(statusLineText(status), L"Client verified. Ready to play!");
    status.readyToStart = true;
    EXPECT_EQ(statusLineText(status), L"Client verified. Ready to play! Release 1.2");
    // With no detail text, the separating space must disappear too.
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

    // The rows fix the order of the choices. The first flag wins even over a ready status, and
    // puts the status text in front. A ready status with the second flag set gives the sentence
    // about another client although the third flag is false; without the second flag, the same
    // input reports missing hosting.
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
    // The comparison is with the literal prefix, so capitals or a leading space are refused, while
    // the bare prefix with nothing after it is accepted.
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
