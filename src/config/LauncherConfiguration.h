#pragma once

#include "config/UpdateSettings.h"

#include <filesystem>
#include <string>
#include <string_view>

// Reading the launcher configuration: the text compiled into the executable (resource 203), or
// as a whole the file named with --config. The two are never merged. Windows only.
namespace Zelto {

inline constexpr int embeddedConfigurationResource = 203;

// One setting, for every caller: the update settings, the window's texts and links. With an
// empty configPath the embedded configuration answers, else the file at that absolute path,
// read anew on every call: as UTF-8 when it is (Utf8ProfileText.h), else through the platform's
// profile-string service; a missing file gives the fallback. Fails with "The launcher
// configuration resource is missing." or "Invalid UTF-8 text." when the embedded configuration
// cannot be read.
std::wstring readLauncherSetting(const std::filesystem::path& configPath, std::wstring_view section,
                                 std::wstring_view key, std::wstring_view fallback);

// [Launcher] InstallDirectory, resolved against baseFolder (the configuration file's folder, or
// the launcher's own folder without --config): absolute, lexically normal, a trailing
// separator kept. D:Games and \Games are drive- and root-relative and join by the standard
// rules; absolute forms (C:\Games, \\server\share\Games) are used as they are.
std::wstring resolveInstallationFolder(const std::filesystem::path& configPath,
                                       const std::filesystem::path& baseFolder);

// The update run's settings for an already resolved installation folder. The launcher update
// URL is read only when asked for (the headless mode never updates the launcher).
enum class LauncherUpdateUrl { Read, Skip };
UpdateSettings readUpdateSettings(const std::filesystem::path& configPath,
                                  std::wstring installationFolder, LauncherUpdateUrl launcherUpdateUrl);

// The full record: InstallDirectory resolved as above, then every other [Launcher] key.
UpdateSettings loadUpdateSettings(const std::filesystem::path& configPath,
                                  const std::filesystem::path& baseFolder);

} // namespace Zelto
