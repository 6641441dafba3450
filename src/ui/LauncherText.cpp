#include "ui/LauncherText.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Zelto {
namespace {

// A whole number in decimal digits. Without a decimal point or grouping flag, printf writes the
// same digits in every locale; the decimal point of the speeds is added by hand, because the C
// runtime's printf follows the locale's separator.
std::wstring wholeNumber(double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", value);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

constexpr wchar_t ellipsis[] = L"\u2026";

bool isWordBreak(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\u3000';
}

std::wstring_view withoutTrailingBreaks(std::wstring_view text)
{
    while (!text.empty() && isWordBreak(text.back()))
        text.remove_suffix(1);
    return text;
}

// Lengths of the starts of text that end a word, shortest first.
std::vector<std::size_t> wordEnds(std::wstring_view text)
{
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (isWordBreak(text[i]) && !isWordBreak(text[i - 1]))
            ends.push_back(i);
    }
    return ends;
}

// Lengths of the starts of text that do not split a surrogate pair, shortest first.
std::vector<std::size_t> characterEnds(std::wstring_view text)
{
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < 0xDC00 || text[i] > 0xDFFF)
            ends.push_back(i);
    }
    return ends;
}

// The longest start of text, of the given lengths, that fits with an ellipsis; empty when none
// does. A longer start is never narrower, so a binary search finds it in a few measurements.
std::wstring longestCutThatFits(std::wstring_view text, const std::vector<std::size_t>& lengths, float width,
                                const TextMeasure& measure)
{
    std::wstring best;
    std::size_t low = 0;
    std::size_t high = lengths.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        std::wstring candidate(withoutTrailingBreaks(text.substr(0, lengths[middle])));
        candidate += ellipsis;
        if (measure(candidate) <= width) {
            best = std::move(candidate);
            low = middle + 1;
        } else
            high = middle;
    }
    return best;
}

} // namespace

std::wstring formatSpeed(double bytesPerSecond)
{
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0.0)
        bytesPerSecond = 0.0;
    if (bytesPerSecond >= 1'000'000.0) {
        const double hundredths = std::nearbyint(bytesPerSecond / 10'000.0);
        const double whole = std::floor(hundredths / 100.0);
        const int fraction = static_cast<int>(hundredths - whole * 100.0);
        return wholeNumber(whole) + (fraction < 10 ? L".0" : L".") + std::to_wstring(fraction) + L" MB/s";
    }
    return wholeNumber(std::nearbyint(bytesPerSecond / 1000.0)) + L" KB/s";
}

std::wstring percentText(double fraction)
{
    // The fraction is a ratio of counts rounded to a double, so k of n times 100 can land a unit
    // in the last place below the whole number it stands for (0.29 x 100 = 28.999...). Such a
    // product is taken as that whole number before the truncation; only counts beyond 10^13
    // could really lie that close below a whole percentage.
    double percent = fraction * 100.0;
    const double nearest = std::nearbyint(percent);
    if (std::fabs(percent - nearest) <= std::fabs(nearest) * 4 * DBL_EPSILON)
        percent = nearest;
    // Out-of-range values cannot come from a run; they are clamped only to keep the cast defined.
    const long long whole = std::isfinite(percent) ? static_cast<long long>(std::fmax(-1e15, std::fmin(percent, 1e15))) : 0;
    return std::to_wstring(whole) + L"%";
}

std::wstring fitOnOneLine(std::wstring_view text, float width, const TextMeasure& measure)
{
    if (measure(text) <= width)
        return std::wstring(text);
    std::wstring cut = longestCutThatFits(text, wordEnds(text), width, measure);
    if (cut.empty())
        cut = longestCutThatFits(text, characterEnds(text), width, measure);
    return cut.empty() ? std::wstring(ellipsis) : cut;
}

std::wstring statusLineText(const Progress& status)
{
    if (status.readyToStart && !status.detailText.empty())
        return status.statusText + L" " + status.detailText;
    return status.statusText;
}

std::wstring startTooltipText(const StartTooltipState& state, const Progress& status)
{
    if (state.busy)
        return status.statusText + L" The game cannot start while verification or an update is in progress.";
    if (state.gameClientsLaunched && status.readyToStart)
        return L"Check for a new release and open another game client.";
    if (!state.updateServerConfigured)
        return updateHostingNotConfigured;
    if (status.readyToStart)
        return L"Check for a new release and start the verified game.";
    return L"Verify or repair the client, then start the game when it is ready.";
}

} // namespace Zelto

namespace Zelto {

bool isOpenableLink(std::wstring_view value)
{
    return value.starts_with(L"https://");
}

} // namespace Zelto
