#include "selfupdate/FailedLauncherBuild.h"

#include "selfupdate/LauncherDescriptor.h"
#include "selfupdate/SplitText.h"

#include <charconv>

namespace Zelto {
namespace {

constexpr std::string_view recordHeader = "ZELTO-LAUNCHER-FAILED-1";
constexpr std::size_t maxSecondsDigits = 20;

bool isDecimal(std::string_view text)
{
    return !text.empty() && text.size() <= maxSecondsDigits
        && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::string composeFailedLauncherBuild(const FailedLauncherBuild& failed)
{
    return std::string(recordHeader) + "\n" + failed.digest + "\n" + std::to_string(failed.failedAt) + "\n";
}

std::optional<FailedLauncherBuild> parseFailedLauncherBuild(std::string_view text)
{
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    const auto lines = splitAt(text, '\n');
    if (lines.size() != 3 || lines[0] != recordHeader || !isLowerHex(lines[1], 64) || !isDecimal(lines[2]))
        return std::nullopt;
    FailedLauncherBuild failed{std::string(lines[1])};
    const auto [end, error] = std::from_chars(lines[2].data(), lines[2].data() + lines[2].size(), failed.failedAt);
    if (error != std::errc())
        return std::nullopt;
    return failed;
}

bool holdsBack(const FailedLauncherBuild& failed, std::string_view publishedDigest, std::uint64_t now)
{
    return failed.digest == publishedDigest && now >= failed.failedAt && now - failed.failedAt < failedBuildRetrySeconds;
}

} // namespace Zelto
