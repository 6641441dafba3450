#pragma once

#include "config/UpdateSettings.h"
#include "manifest/ReleaseManifest.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// The arithmetic and bookkeeping of an update run that needs no file or network access.
namespace Zelto {

// The settings with the base URL under which the release's signature, files and bundles lie:
// the base URL itself, or the release base URL followed by the encoded version and "/".
UpdateSettings payloadSettingsFor(const UpdateSettings& settings, std::string_view version);

// The settings with the base URL of the chunk store, where a format 3 release's packs and chunk
// lists lie: the release base URL followed by "packs/", or, without one, the base URL followed
// by "packs/".
UpdateSettings chunkStoreSettingsFor(const UpdateSettings& settings);

// The entries whose flag is set, in manifest order.
std::vector<ManifestEntry> selectInstallSet(const std::vector<ManifestEntry>& files,
                                            const std::vector<std::uint8_t>& needsDownload);

std::uint64_t sumOfSizes(const std::vector<ManifestEntry>& entries);

// One bundle that carries at least one file of the install set.
struct NeededBundle {
    const ManifestBundle* bundle;
    std::vector<const ManifestEntry*> files; // install-set entries, in install-set order
};

// The bundles holding install-set files, in the release's declaration order; none for a
// format 1 release.
std::vector<NeededBundle> groupByBundle(const ReleaseManifest& release,
                                        const std::vector<ManifestEntry>& installSet);

// The sum of the two largest declared sizes among the needed bundles (0 without any): the cache
// holds the bundle being cut and the next one at once.
std::uint64_t twoLargestNeededBundles(const std::vector<NeededBundle>& bundles);
std::uint64_t sumOfBundleSizes(const std::vector<NeededBundle>& bundles);

// Free space an update needs beside the 64 MiB margin, on the cache's and on the client's
// volume. On one volume only the cache is counted: staged files turn into installed ones by
// renames. Across volumes each install copies a staged file into the client folder while the
// replaced file moves into the cache.
struct SpaceNeeds {
    std::uint64_t cache = 0;
    std::uint64_t game = 0;
};
inline constexpr std::uint64_t freeSpaceMargin = 67'108'864;

// bundleRoom is what the cache holds beside the staged files at most (the bundles being
// fetched and cut); installedSize gives the size of the file now at an entry's path, 0 when there is none.
SpaceNeeds planFreeSpace(const std::vector<ManifestEntry>& installSet, std::uint64_t plannedBytes,
                         std::uint64_t bundleRoom, bool differentVolumes,
                         const std::function<std::uint64_t(const ManifestEntry&)>& installedSize);

} // namespace Zelto
