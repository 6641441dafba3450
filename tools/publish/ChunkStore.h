#pragma once

#include "ReleaseCost.h"
#include "Sha256.h"
#include "SiteWriter.h"
#include "manifest/ChunkList.h"
#include "manifest/ReleaseManifest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The chunk store of a site: immutable packs of chunks and the chunk lists of chunked files,
// each named by the SHA-256 of its content, in "releases/packs/" (or "packs/" of a flat folder).
namespace Zelto::Publish {

inline constexpr std::string_view storeFolderName = "packs";
inline constexpr std::string_view packSuffix = ".pack";
inline constexpr std::string_view chunkListSuffix = ".chunks";
// A pack is closed before a chunk that would take it past this size.
inline constexpr std::uint64_t packCloseSize = 64ull << 20;

// Where launchers find the packs and lists of releases published into site with layout.
std::filesystem::path storeFolder(const std::filesystem::path& site, Layout layout);

struct DigestHash {
    std::size_t operator()(const Sha256Digest& digest) const
    {
        std::size_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | digest[i];
        return value;
    }
};

// Every chunk the site already stores, by digest: which pack holds it, where and how long.
// Packs are numbered in the order they became known; a chunk keeps its first location.
class ChunkIndex {
public:
    struct Location {
        std::uint32_t pack = 0;
        std::uint32_t size = 0;
        std::uint64_t offset = 0;
    };

    // A published pack's number; the same pack added again keeps its number.
    std::uint32_t addPack(const ChunkPack& pack);
    // The number of a pack about to be written; completePack gives its digest and size.
    std::uint32_t addNewPack();
    void addChunk(const Sha256Digest& digest, const Location& location) { chunks_.emplace(digest, location); }
    const Location* find(const Sha256Digest& digest) const;

    const ChunkPack& pack(std::uint32_t number) const { return packs_[number]; }
    // Sets a pack's digest and size once it has been written.
    void completePack(std::uint32_t number, const ChunkPack& pack) { packs_[number] = pack; }
    std::size_t packCount() const { return packs_.size(); }

private:
    std::vector<ChunkPack> packs_;
    std::unordered_map<Sha256Digest, std::uint32_t, DigestHash> packNumbers_;
    std::unordered_map<Sha256Digest, Location, DigestHash> chunks_;
};

// The chunk list of a chunked file of a published release, read from the store and checked
// as the launcher checks it: its size and SHA-256 against the manifest, then its parse with
// the file's size. Fails naming the list.
ChunkList readChunkList(const std::filesystem::path& store, const ReleaseManifest& release,
                        const ManifestChunkedFile& chunked);

// Reads lists from the store as readChunkList does, each once.
ChunkListReader storeListReader(const std::filesystem::path& store);

// The index of every chunk the site's published format-3 releases list. Refuses, naming the
// object, a site whose releases refer to a list that is missing, damaged or refused, or to a
// pack that is missing or of another size: a new release must not build on it.
ChunkIndex indexPublishedChunks(const std::filesystem::path& site);

// Whether a release name would be the chunk store's own folder name to a server that ignores
// letter case.
bool namesTheChunkStore(std::string_view releaseName);

// Refuses a release that would put a release folder and the chunk store under one name: a
// release called "packs" (in any letter case) on a site that holds chunked releases or when
// this release is chunked, and a chunked release on a site that has a release of that name.
void refuseChunkStoreClash(const std::filesystem::path& site, Layout layout, std::string_view releaseName,
                           bool chunked);

} // namespace Zelto::Publish
