#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The record of a launcher build whose replacement failed on this computer (failed-build.txt in
// the staging root). A lasting local cause (another launcher window, a folder the player cannot
// write, a scanner holding the helper) would fail the same way on every run, so the update check
// leaves that build alone for a day; a build with another executable is tried at once.
// interrupted-build.txt, in the same format, names the build whose last replacement was
// interrupted.
namespace Zelto {

inline constexpr std::uint64_t failedBuildRetrySeconds = 24 * 60 * 60;

struct FailedLauncherBuild {
    std::string digest;         // SHA-256 of the build's executable, 64 lowercase hex digits
    std::uint64_t failedAt = 0; // seconds since 1970-01-01 UTC
};

// "ZELTO-LAUNCHER-FAILED-1", the digest and the time in decimal, each line ended by LF.
std::string composeFailedLauncherBuild(const FailedLauncherBuild& failed);

// The inverse; nothing for anything else, which then holds nothing back.
std::optional<FailedLauncherBuild> parseFailedLauncherBuild(std::string_view text);

// True while the published executable is the failed one and less than a day has passed. A clock
// set back before the failure ends the wait rather than stretching it.
bool holdsBack(const FailedLauncherBuild& failed, std::string_view publishedDigest, std::uint64_t now);

} // namespace Zelto
