#pragma once

#include "config/UpdateSettings.h"

#include <filesystem>
#include <vector>

// Clean-ups after an update run. Windows only.
namespace Zelto {

struct ReleaseManifest;

// When the release ships the new game executables without the old launcher's files, moves
// those files out of the client folder into cacheFolder/retired, beside any copy retired
// earlier. Files the release lists and liveFiles (the running launcher's own) stay.
void retireObsoleteLauncherFiles(const std::filesystem::path& clientFolder,
                                 const std::filesystem::path& cacheFolder,
                                 const ReleaseManifest& release,
                                 const std::vector<std::filesystem::path>& liveFiles = {});

// The files of the running launcher that clean-up leaves alone: its configuration file and
// the launcher.log beside it.
std::vector<std::filesystem::path> liveLauncherFiles(const UpdateSettings& settings);

// After an executable name change, deletes the old-named client executable unless a process
// still runs from it.
void removeSupersededClientExecutable(const UpdateSettings& settings,
                                      const std::filesystem::path& clientFolder);

} // namespace Zelto
