#pragma once

#include <filesystem>
#include <string_view>

// Windows only.
namespace Zelto {

// Appends message and a line end to launcher.log in logFolder (created with its parents if
// missing) and, unless headless, shows it in an error box titled "QOR Zelto Launcher".
// An empty logFolder, or any failure while logging, skips the log silently: the box and the
// exit code still tell the player.
void reportStartupFailure(std::string_view message, const std::filesystem::path& logFolder, bool headless);

} // namespace Zelto
