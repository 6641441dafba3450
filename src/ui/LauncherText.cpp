#include "ui/LauncherText.h"

#include <cmath>
#include <cstdio>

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
    const double percent = fraction * 100.0;
    // Out-of-range values cannot come from a run; they are clamped only to keep the cast defined.
    const long long whole = std::isfinite(percent) ? static_cast<long long>(std::fmax(-1e15, std::fmin(percent, 1e15))) : 0;
    return std::to_wstring(whole) + L"%";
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
