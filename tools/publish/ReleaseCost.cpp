#include "ReleaseCost.h"

#include "ProgressMeter.h"
#include "Sha256.h"
#include "base/TextEncoding.h"
#include "update/UpdatePlan.h"

#include <cstdio>
#include <stdexcept>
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

using ChunkSet = std::unordered_set<Sha256Digest, DigestHash>;

void addChunks(ChunkSet& set, const ChunkList& list)
{
    for (const FileChunk& chunk : list.chunks)
        set.insert(chunk.sha256);
}

// The chunked files of a release by their index in its files.
std::unordered_map<std::size_t, const ManifestChunkedFile*> chunkedByFile(const ReleaseManifest& release)
{
    std::unordered_map<std::size_t, const ManifestChunkedFile*> chunked;
    for (const ManifestChunkedFile& file : release.chunkedFiles)
        chunked.emplace(file.file, &file);
    return chunked;
}

// What the launcher fetches for the chunked files it must update: each one's list, and the
// distinct chunks of it that the installed release's list of the same file does not hold.
void addChunkedCost(ReleaseCost& cost, const ReleaseManifest* installed, const ReleaseManifest& release,
                    const std::vector<std::uint8_t>& needsDownload, const FilesByKey& installedFiles,
                    const ChunkListReader& lists)
{
    if (release.chunkedFiles.empty())
        return;
    if (!lists)
        throw std::logic_error("the cost of chunked files needs their chunk lists");
    std::unordered_map<std::size_t, const ManifestChunkedFile*> installedChunked;
    if (installed)
        installedChunked = chunkedByFile(*installed);
    const auto installedChunkedList = [&](const ManifestEntry* file) -> const ManifestChunkedFile* {
        const auto found = installedChunked.find(static_cast<std::size_t>(file - installed->files.data()));
        return found == installedChunked.end() ? nullptr : found->second;
    };
    for (const ManifestChunkedFile& chunked : release.chunkedFiles) {
        if (!needsDownload[chunked.file])
            continue;
        const ManifestEntry& file = release.files[chunked.file];
        ChunkSet onDisk;
        const auto found = installed ? installedFiles.find(comparisonKey(file.path)) : installedFiles.end();
        if (found != installedFiles.end())
            if (const ManifestChunkedFile* before = installedChunkedList(found->second))
                addChunks(onDisk, lists(*installed, *before));
        ChunkSet fetched;
        std::uint64_t bytes = 0;
        for (const FileChunk& chunk : lists(release, chunked).chunks)
            if (!onDisk.contains(chunk.sha256) && fetched.insert(chunk.sha256).second)
                bytes += chunk.size;
        cost.fetched.push_back({"packs/" + std::string(chunked.chunkList.view()) + ".chunks", chunked.chunkListSize});
        cost.fetched.push_back({"chunks of " + file.path, bytes});
        ++cost.chunkedFilesFetched;
        cost.listBytes += chunked.chunkListSize;
        cost.chunkBytes += bytes;
        cost.fetchedBytes += chunked.chunkListSize + bytes;
    }
}

} // namespace

ReleaseCost costOfUpdate(const ReleaseManifest* installed, const ReleaseManifest& release, const ChunkListReader& lists)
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
    if (release.bundles.empty() && release.chunkedFiles.empty()) {
        for (std::size_t i = 0; i < release.files.size(); ++i)
            if (needsDownload[i])
                cost.fetched.push_back({"files/" + release.files[i].path, release.files[i].size});
        cost.fetchedBytes = sumOfSizes(installSet);
    } else {
        const std::vector<NeededBundle> bundles = groupByBundle(release, installSet);
        for (const NeededBundle& needed : bundles)
            cost.fetched.push_back({"bundles/" + needed.bundle->name, needed.bundle->size});
        cost.bundlesFetched = bundles.size();
        cost.fetchedBytes = sumOfBundleSizes(bundles);
    }
    addChunkedCost(cost, installed, release, needsDownload, installedFiles, lists);
    return cost;
}

std::string costHeadline(const ReleaseManifest& release, std::string_view manifest)
{
    const char format = manifest.size() > 6 ? manifest[6] : '1';
    std::string carriers;
    if (format == '2')
        carriers = " in " + countOf(release.bundles.size(), "bundle");
    else if (format == '3')
        carriers = " in " + countOf(release.bundles.size(), "bundle") + " and "
            + countOf(release.chunkedFiles.size(), "chunked file");
    return "What release " + release.version + " costs players (format " + format + ": "
        + countOf(release.files.size(), "file") + carriers + ", " + humanBytes(releaseBytes(release)) + "; manifest "
        + humanBytes(manifest.size()) + "):";
}

std::string costLine(std::string_view who, const ReleaseManifest& release, const ReleaseCost& cost)
{
    std::string line = "  " + std::string(who) + ": ";
    if (!release.chunkedFiles.empty())
        line += std::to_string(cost.bundlesFetched) + " of " + countOf(release.bundles.size(), "bundle") + " and "
            + std::to_string(cost.chunkedFilesFetched) + " of " + countOf(release.chunkedFiles.size(), "chunked file")
            + " (chunks " + humanBytes(cost.chunkBytes) + ", lists " + humanBytes(cost.listBytes) + ")";
    else if (!release.bundles.empty())
        line += std::to_string(cost.fetched.size()) + " of " + countOf(release.bundles.size(), "bundle");
    else
        line += std::to_string(cost.fetched.size()) + " of " + countOf(release.files.size(), "file");
    line += ", " + humanBytes(cost.fetchedBytes) + percentOf(cost.fetchedBytes, releaseBytes(release));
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
