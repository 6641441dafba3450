#include "ui/LauncherText.h"

#include <cmath>
#include <cstdio>

namespace Zelto {
namespace {

std::wstring fixed(double value, int decimals)
{
    // Formatted by hand rather than through a stream, so no locale can change the separator
    // or add digit grouping.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

} // namespace

std::wstring formatSpeed(double bytesPerSecond)
{
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0.0)
        bytesPerSecond = 0.0;
    if (bytesPerSecond >= 1'000'000.0)
        return fixed(bytesPerSecond / 1'000'000.0, 2) + L" MB/s";
    return fixed(bytesPerSecond / 1000.0, 0) + L" KB/s";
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
