#pragma once

#include "config/UpdateSettings.h"
#include "manifest/ReleaseManifest.h"
#include "update/Progress.h"

#include <filesystem>
#include <vector>

// Transport bundles: large server files holding many client files back to back. Windows only.
namespace Zelto {

class UpdateHttpClient;

// Leaves every file of installSet verified and flushed at its manifest path below
// cacheFolder/download. Fetches only bundles that hold a file not yet validly staged, one after
// another into cacheFolder/bundles, reuses a staged bundle that still verifies, cuts the needed
// files out of it in parallel and deletes it. The next bundle is fetched on a thread of its own
// while one is cut, so the cache holds at most two bundles at a time; http is used by that
// thread alone until the call returns. Sets the record's total bytes to the sizes of the needed
// bundles.
void stageTransportBundles(UpdateHttpClient& http, const UpdateSettings& payload, const ReleaseManifest& release,
                           const std::vector<ManifestEntry>& installSet, const std::filesystem::path& cacheFolder,
                           Progress& progress, const CancellationFlag& cancel, const ProgressCallback& onProgress);

} // namespace Zelto
