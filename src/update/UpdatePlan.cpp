#include "update/UpdatePlan.h"

#include "net/UpdateEndpoint.h"

#include <algorithm>

namespace Zelto {

UpdateSettings payloadSettingsFor(const UpdateSettings& settings, std::string_view version)
{
    UpdateSettings payload = settings;
    if (!settings.releaseBaseUrl.empty()) {
        payload.baseUrl = settings.releaseBaseUrl;
        if (!payload.baseUrl.ends_with(L'/'))
            payload.baseUrl += L'/';
        payload.baseUrl += encodeUrlPath(version) + L'/';
    }
    return payload;
}

UpdateSettings chunkStoreSettingsFor(const UpdateSettings& settings)
{
    UpdateSettings store = settings;
    if (!settings.releaseBaseUrl.empty())
        store.baseUrl = settings.releaseBaseUrl;
    if (!store.baseUrl.ends_with(L'/'))
        store.baseUrl += L'/';
    store.baseUrl += L"packs/";
    return store;
}

std::vector<ManifestEntry> selectInstallSet(const std::vector<ManifestEntry>& files,
                                            const std::vector<std::uint8_t>& needsDownload)
{
    std::vector<ManifestEntry> installSet;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (needsDownload[i])
            installSet.push_back(files[i]);
    return installSet;
}

std::uint64_t sumOfSizes(const std::vector<ManifestEntry>& entries)
{
    std::uint64_t sum = 0;
    for (const auto& entry : entries)
        sum += entry.size;
    return sum;
}

std::vector<NeededBundle> groupByBundle(const ReleaseManifest& release,
                                        const std::vector<ManifestEntry>& installSet)
{
    std::vector<std::vector<const ManifestEntry*>> filesByBundle(release.bundles.size());
    for (const auto& entry : installSet)
        if (entry.bundle)
            filesByBundle.at(*entry.bundle).push_back(&entry);

    std::vector<NeededBundle> needed;
    for (std::size_t b = 0; b < release.bundles.size(); ++b)
        if (!filesByBundle[b].empty())
            needed.push_back({&release.bundles[b], std::move(filesByBundle[b])});
    return needed;
}

std::uint64_t twoLargestNeededBundles(const std::vector<NeededBundle>& bundles)
{
    std::uint64_t largest = 0;
    std::uint64_t second = 0;
    for (const auto& needed : bundles) {
        second = std::max(second, std::min(largest, needed.bundle->size));
        largest = std::max(largest, needed.bundle->size);
    }
    return largest + second;
}

std::uint64_t sumOfBundleSizes(const std::vector<NeededBundle>& bundles)
{
    std::uint64_t sum = 0;
    for (const auto& needed : bundles)
        sum += needed.bundle->size;
    return sum;
}

SpaceNeeds planFreeSpace(const std::vector<ManifestEntry>& installSet, std::uint64_t plannedBytes,
                         std::uint64_t bundleRoom, bool differentVolumes,
                         const std::function<std::uint64_t(const ManifestEntry&)>& installedSize)
{
    SpaceNeeds needs{plannedBytes + bundleRoom, 0};
    if (!differentVolumes)
        return needs;

    // Walking the installs in order: the cache holds the files still staged plus the backups
    // of those already replaced; the client folder grows by each new size minus the old one.
    std::uint64_t staged = plannedBytes;
    std::int64_t delta = 0;
    std::int64_t gameNeed = 0;
    for (const auto& entry : installSet) {
        const std::uint64_t old = installedSize(entry);
        staged += old;
        needs.cache = std::max(needs.cache, staged);
        staged -= entry.size;
        delta += std::int64_t(entry.size) - std::int64_t(old);
        gameNeed = std::max(gameNeed, delta);
    }
    needs.game = std::uint64_t(gameNeed);
    return needs;
}

} // namespace Zelto
