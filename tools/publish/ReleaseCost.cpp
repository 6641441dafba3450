#include "ReleaseCost.h"

#include "ProgressMeter.h"
#include "base/TextEncoding.h"
#include "update/UpdatePlan.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace Zelto::Publish {

namespace {

// The parser has checked every path, so each one decodes and upper-cases.
std::wstring comparisonKey(std::string_view path)
{
    return upperCaseInvariant(decodeUtf8(path).value_or(std::wstring())).value_or(std::wstring());
}

using FilesByKey = std::unordered_map<std::wstring, const ManifestEntry*>;

FilesByKey indexByKey(const std::vector<ManifestEntry>& files)
{
    FilesByKey index;
    index.reserve(files.size());
    for (const ManifestEntry& file : files)
        index.emplace(comparisonKey(file.path), &file);
    return index;
}

std::string percentOf(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return "";
    if (part == whole)
        return " (100%)";
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (part > 0 && percent < 0.05)
        return " (<0.1%)";
    char text[32];
    std::snprintf(text, sizeof text, " (%.1f%%)", percent);
    return text;
}

std::string countOf(std::size_t count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::uint64_t releaseBytes(const ReleaseManifest& release)
{
    return sumOfSizes(release.files);
}

} // namespace

ReleaseCost costOfUpdate(const ReleaseManifest* installed, const ReleaseManifest& release)
{
    ReleaseCost cost;
    cost.newPlayer = installed == nullptr;
    const FilesByKey installedFiles = installed ? indexByKey(installed->files) : FilesByKey();
    std::unordered_set<const ManifestEntry*> stillListed;
    std::vector<std::uint8_t> needsDownload(release.files.size(), 0);
    for (std::size_t i = 0; i < release.files.size(); ++i) {
        const ManifestEntry& file = release.files[i];
        const auto found = installedFiles.find(comparisonKey(file.path));
        if (found == installedFiles.end()) {
            cost.added.push_back(file.path);
            needsDownload[i] = 1;
            continue;
        }
        stillListed.insert(found->second);
        if (found->second->size != file.size || found->second->sha256 != file.sha256) {
            cost.changed.push_back(file.path);
            needsDownload[i] = 1;
        }
    }
    if (installed) {
        for (const ManifestEntry& file : installed->files)
            if (!stillListed.contains(&file))
                cost.dropped.push_back(file.path);
    }

    // The launcher's own selection, so the names are the ones it requests.
    const std::vector<ManifestEntry> installSet = selectInstallSet(release.files, needsDownload);
    if (release.bundles.empty()) {
        for (std::size_t i = 0; i < release.files.size(); ++i)
            if (needsDownload[i])
                cost.fetched.push_back({"files/" + release.files[i].path, release.files[i].size});
        cost.fetchedBytes = sumOfSizes(installSet);
    } else {
        const std::vector<NeededBundle> bundles = groupByBundle(release, installSet);
        for (const NeededBundle& needed : bundles)
            cost.fetched.push_back({"bundles/" + needed.bundle->name, needed.bundle->size});
        cost.fetchedBytes = sumOfBundleSizes(bundles);
    }
    return cost;
}

std::string costHeadline(const ReleaseManifest& release, std::uint64_t manifestBytes)
{
    const bool bundled = !release.bundles.empty();
    return "What release " + release.version + " costs players (format " + (bundled ? "2: " : "1: ")
        + countOf(release.files.size(), "file") + (bundled ? " in " + countOf(release.bundles.size(), "bundle") : "")
        + ", " + humanBytes(releaseBytes(release)) + "; manifest " + humanBytes(manifestBytes) + "):";
}

std::string costLine(std::string_view who, const ReleaseManifest& release, const ReleaseCost& cost)
{
    const bool bundled = !release.bundles.empty();
    const std::size_t objects = bundled ? release.bundles.size() : release.files.size();
    std::string line = "  " + std::string(who) + ": " + std::to_string(cost.fetched.size()) + " of "
        + countOf(objects, bundled ? "bundle" : "file") + ", " + humanBytes(cost.fetchedBytes)
        + percentOf(cost.fetchedBytes, releaseBytes(release));
    if (!cost.newPlayer)
        line += "; files: " + std::to_string(cost.changed.size()) + " changed, " + std::to_string(cost.added.size())
            + " new, " + std::to_string(cost.dropped.size()) + " dropped";
    return line;
}

std::string costListing(const ReleaseCost& cost)
{
    std::string text;
    const auto list = [&](std::string_view label, const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            text += "    " + std::string(label) + " " + path + "\n";
    };
    list("changed", cost.changed);
    list("new    ", cost.added);
    list("dropped", cost.dropped);
    for (const FetchedObject& object : cost.fetched)
        text += "    fetch   " + object.path + " (" + humanBytes(object.size) + ")\n";
    return text;
}

} // namespace Zelto::Publish
