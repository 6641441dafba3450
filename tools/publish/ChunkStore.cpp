/*
 * Reads back the chunk store of a site so that a new release can reuse what is already published.
 * The index is built by walking the published releases, from manifest to chunk lists to packs, and
 * any damage on the way stops publishing. Chunks then refer to packs by index number, which stays
 * fixed while a new pack's digest and size are still unknown. A separate check keeps release
 * folders and the store from claiming the same name.
 */
#include "ChunkStore.h"

#include "FileIo.h"
#include "LauncherRules.h"
#include "PublishedReleases.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view chunkedHeader = "ZELTO\t3\t";

// Folds only text, so lower must already be in lower case: "PACKS" matches "packs". Folding by
// hand keeps the result independent of the locale.
bool isAsciiLetterCaseOf(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// Reads no more than the header's length, so releases of other formats are recognised without
// parsing them. A file shorter than the header shrinks the string and compares unequal.
bool isChunkedRelease(const fs::path& manifestFile)
{
    const UniqueFd fd = openForReading(manifestFile);
    std::string header(chunkedHeader.size(), '\0');
    header.resize(readUpTo(fd.get(), header.data(), header.size(), manifestFile));
    return header == chunkedHeader;
}

[[noreturn]] void refuseSite(const fs::path& object, const std::string& what)
{
    throw std::runtime_error("The site's published releases cannot be built on; nothing was published. "
                             + object.string() + ": " + what + " (zelto-publish verify names every damage)");
}

// Compares type and size without reading the pack's content. The status call takes an error code
// so that a missing pack reaches refuseSite with its explanation instead of a bare filesystem
// error. A symbolic link does not count as a pack, since the link itself is examined.
void requirePack(const fs::path& store, const ChunkPack& pack)
{
    const fs::path object = store / (toHex(pack.sha256) + std::string(packSuffix));
    std::error_code error;
    const auto status = fs::symlink_status(object, error);
    if (!fs::is_regular_file(status))
        refuseSite(object, "missing; the releases that list its chunks cannot be installed");
    if (fs::file_size(object) != pack.size)
        refuseSite(object, "holds " + std::to_string(fs::file_size(object)) + " bytes where a chunk list says "
                               + std::to_string(pack.size));
}

} // namespace

fs::path storeFolder(const fs::path& site, Layout layout)
{
    return layout == Layout::Releases ? site / "releases" / storeFolderName : site / storeFolderName;
}

// The candidate number is the current pack count, and it is used only if the digest is new. Lists
// sharing a pack therefore share its number.
std::uint32_t ChunkIndex::addPack(const ChunkPack& pack)
{
    const auto number = static_cast<std::uint32_t>(packs_.size());
    const auto [found, added] = packNumbers_.emplace(pack.sha256, number);
    if (!added)
        return found->second;
    packs_.push_back(pack);
    return number;
}

// The placeholder entry reserves the number so that chunks can be given locations before the pack
// exists. It is not entered in packNumbers_, because its digest is unknown until the pack is
// written.
std::uint32_t ChunkIndex::addNewPack()
{
    packs_.emplace_back();
    return static_cast<std::uint32_t>(packs_.size() - 1);
}

// Returns null for an unknown chunk. The pointer stays valid while more chunks are added, as an
// unordered_map does not move its elements when it grows.
const ChunkIndex::Location* ChunkIndex::find(const Sha256Digest& digest) const
{
    const auto found = chunks_.find(digest);
    return found == chunks_.end() ? nullptr : &found->second;
}

ChunkList readChunkList(const fs::path& store, const ReleaseManifest& release, const ManifestChunkedFile& chunked)
{
    const fs::path object = store / (std::string(chunked.chunkList.view()) + std::string(chunkListSuffix));
    if (!fs::is_regular_file(fs::symlink_status(object)))
        throw std::runtime_error(object.string() + ": missing; launchers cannot update "
                                 + release.files[chunked.file].path);
    const std::string text = readWholeFile(object, maxChunkListSize);
    if (text.size() != chunked.chunkListSize)
        throw std::runtime_error(object.string() + ": holds " + std::to_string(text.size())
                                 + " bytes where the manifest says " + std::to_string(chunked.chunkListSize));
    // The digest is checked before parsing, so a parse failure below means that the list was
    // published in that form, not that it was damaged afterwards.
    if (toHex(Sha256::of(text)) != chunked.chunkList.view())
        throw std::runtime_error(object.string() + ": does not match its SHA-256 in the manifest");
    try {
        return parseChunkList(text, release.files[chunked.file].size);
    } catch (const std::runtime_error& refusal) {
        throw std::runtime_error(object.string() + ": launchers refuse it: " + refusal.what());
    }
}

ChunkListReader storeListReader(const fs::path& store)
{
    // The cache is shared by all copies of the returned function. A map keeps its elements in
    // place, so references handed out earlier survive later insertions; they last as long as some
    // copy of the reader does.
    auto cache = std::make_shared<std::map<std::string, ChunkList, std::less<>>>();
    return [store, cache](const ReleaseManifest& release, const ManifestChunkedFile& chunked) -> const ChunkList& {
        const auto found = cache->find(chunked.chunkList.view());
        if (found != cache->end())
            return found->second;
        return cache->emplace(std::string(chunked.chunkList.view()), readChunkList(store, release, chunked)).first->second;
    };
}

ChunkIndex indexPublishedChunks(const fs::path& site)
{
    ChunkIndex index;
    const fs::path store = storeFolder(site, Layout::Releases);
    std::unordered_set<std::string> listsRead;
    for (const std::string& name : publishedReleaseNames(site)) {
        const fs::path manifestFile = site / "releases" / name / manifestFileName;
        if (!isChunkedRelease(manifestFile))
            continue;
        ReleaseManifest release;
        try {
            release = readPublishedRelease(manifestFile).release;
        } catch (const std::runtime_error& refusal) {
            refuseSite(manifestFile, refusal.what());
        }
        for (const ManifestChunkedFile& chunked : release.chunkedFiles) {
            // Releases often list the same unchanged file, so a list already read under this
            // digest has nothing more to add to the index.
            if (!listsRead.emplace(chunked.chunkList.view()).second)
                continue;
            ChunkList list;
            try {
                list = readChunkList(store, release, chunked);
            } catch (const std::runtime_error& refusal) {
                refuseSite(manifestFile, refusal.what());
            }
            // Translates the list's own pack numbers into the index's. If a list names packs A and
            // B, and the index already has A as 5 and gives B the number 6, a chunk with pack 1 is
            // stored under 6.
            std::vector<std::uint32_t> numbers;
            for (const ChunkPack& pack : list.packs) {
                requirePack(store, pack);
                numbers.push_back(index.addPack(pack));
            }
            for (const FileChunk& chunk : list.chunks)
                index.addChunk(chunk.sha256, {numbers[chunk.pack], chunk.size, chunk.offset});
        }
    }
    return index;
}

bool namesTheChunkStore(std::string_view releaseName)
{
    return isAsciiLetterCaseOf(releaseName, storeFolderName);
}

void refuseChunkStoreClash(const fs::path& site, Layout layout, std::string_view releaseName, bool chunked)
{
    // The flat layout has no folder per release under releases/, so a release name cannot collide
    // with the store there.
    if (layout != Layout::Releases)
        return;
    const fs::path store = storeFolder(site, layout);
    // The link itself is examined, so even a dangling symbolic link at the store's path counts as
    // present.
    const bool siteHoldsChunks = fs::exists(fs::symlink_status(store));
    if (namesTheChunkStore(releaseName) && (chunked || siteHoldsChunks))
        throw std::runtime_error("Release version '" + std::string(releaseName) + "': releases/" + std::string(storeFolderName)
                                 + "/ holds the packs and chunk lists of format 3 releases; choose another name.");
    if (!chunked)
        return;
    for (const std::string& name : publishedReleaseNames(site))
        if (namesTheChunkStore(name))
            throw std::runtime_error("The site has a release named '" + name + "', which format 3 needs for its "
                                     "packs and chunk lists (releases/" + std::string(storeFolderName)
                                     + "/). Publish format 3 into another site.");
}

} // namespace Zelto::Publish
