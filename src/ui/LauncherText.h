#pragma once

#include "update/Progress.h"

#include <functional>
#include <string>
#include <string_view>

// The texts the launcher window shows that depend only on the run's state. Portable.
namespace Zelto {

// "1.23 MB/s" from 1,000,000 bytes per second on, else "456 KB/s"; point as decimal separator,
// no grouping. A negative or non-finite value counts as 0.
std::wstring formatSpeed(double bytesPerSecond);

// A progress bar's caption: the fraction in percent truncated toward zero, then "%" ("72%").
// A fraction of k of n items shows the whole percentage of those counts: 29 of 100 is "29%".
std::wstring percentText(double fraction);

// The text as one line no wider than width: unchanged when it fits, otherwise cut after the
// last whole word that fits together with an ellipsis ("\u2026"). A first word too wide on its
// own is cut between characters, and where not even one character fits the ellipsis stands
// alone. measure gives the width of a text in the unit of width.
using TextMeasure = std::function<float(std::wstring_view)>;
std::wstring fitOnOneLine(std::wstring_view text, float width, const TextMeasure& measure);

// The status line: the status text, and the detail text (the release) once the client is ready.
std::wstring statusLineText(const Progress& status);

// What START does now, as its tooltip says it.
struct StartTooltipState {
    bool busy = false;
    bool gameClientsLaunched = false;
    bool updateServerConfigured = true;
};
std::wstring startTooltipText(const StartTooltipState& state, const Progress& status);

inline constexpr wchar_t updateHostingNotConfigured[] =
    L"Update hosting is not configured. Contact the server administrator.";

} // namespace Zelto

namespace Zelto {

// Whether a configured link may go to the shell: only the secure web scheme, written exactly
// "https://" in lower case. Anything else (plain HTTP, other schemes, capitals) is refused.
bool isOpenableLink(std::wstring_view value);

} // namespace Zelto
