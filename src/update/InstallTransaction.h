#pragma once

#include "update/Progress.h"

#include <filesystem>
#include <vector>

namespace Zelto {

struct ManifestEntry;
struct ReleaseManifest;

// Installs the verified files staged at their manifest paths in cacheFolder/download into
// clientFolder under a recovery journal: previous versions move to cacheFolder/backup, staged
// files move into place. Any failure during the install restores the previous state of every
// file before the error goes on. Cancellation counts only until the journal is written.
// Afterwards obsolete launcher files of the release are retired except liveLauncherFiles (a
// failure there no longer rolls back) and the cache's backup and download folders are removed.
// installSet: the release's entries that must change, in manifest order.
// No journal may be pending (recoverInterruptedUpdate has run): whatever lies in
// cacheFolder/backup then belongs to no install and is removed before the journal is written.
void installStagedFiles(const std::filesystem::path& clientFolder,
                        const std::filesystem::path& cacheFolder, const ReleaseManifest& release,
                        const std::vector<ManifestEntry>& installSet,
                        const CancellationFlag& cancel, Progress& progress,
                        const ProgressCallback& onProgress,
                        const std::vector<std::filesystem::path>& liveLauncherFiles = {});

} // namespace Zelto
