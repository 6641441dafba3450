#pragma once

#include "config/UpdateSettings.h"

#include <filesystem>

// Clean-ups after an update run. Windows only.
namespace Zelto {

struct ReleaseManifest;

// When the release ships the new game executables without the old launcher's files, moves
// those files out of the client folder into cacheFolder/retired.
void retireObsoleteLauncherFiles(const std::filesystem::path& clientFolder,
                                 const std::filesystem::path& cacheFolder,
                                 const ReleaseManifest& release);

// After an executable name change, deletes the old-named client executable unless a process
// still runs from it.
void removeSupersededClientExecutable(const UpdateSettings& settings,
                                      const std::filesystem::path& clientFolder);

} // namespace Zelto
