#pragma once

#include "manifest/ChunkList.h"
#include "manifest/ReleaseManifest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto::Publish {

// What bringing a player's client to a release downloads, decided from the two manifests the
// way the launcher decides it: a file of the release is fetched unless the player already has
// a file at that path (paths compared as the launcher compares them, ignoring letter case)
// with the same size and SHA-256; the launcher then downloads each such file (format 1) or
// every bundle that carries at least one of them (format 2). Files the release no longer lists
// are left on the player's disk.
// A chunked file (format 3) costs its chunk list and the bytes of its distinct chunks that the
// player's release does not list for that file: the chunks its launcher finds in the file's old
// copy. The old copy of a file the player's release did not chunk is counted as holding none
// (its chunks were never listed: an upper bound).
// A bundle, file, chunk list or the chunks of one file a launcher downloads.
struct FetchedObject {
    std::string path; // "bundles/NAME" or "files/PATH" below the release's folder;
                      // "packs/DIGEST.chunks" below the releases; "chunks of PATH"
    std::uint64_t size = 0;
};

// The chunk list of a chunked file of a release, already checked against the manifest.
using ChunkListReader = std::function<const ChunkList&(const ReleaseManifest&, const ManifestChunkedFile&)>;

struct ReleaseCost {
    std::vector<std::string> changed; // in both releases, with other content
    std::vector<std::string> added;   // in the release only
    std::vector<std::string> dropped; // in the player's release only
    std::vector<FetchedObject> fetched; // in download order
    std::uint64_t fetchedBytes = 0;
    std::size_t bundlesFetched = 0;
    std::size_t chunkedFilesFetched = 0;
    std::uint64_t chunkBytes = 0;     // of chunks, part of fetchedBytes
    std::uint64_t listBytes = 0;      // of chunk lists, part of fetchedBytes
    bool newPlayer = false;           // computed for an empty client folder
};

// installed: the release the player's client equals, or nullptr for a new player. lists reads
// the chunk lists of either release; needed only when the release has chunked files.
ReleaseCost costOfUpdate(const ReleaseManifest* installed, const ReleaseManifest& release,
                         const ChunkListReader& lists = {});

// The report, e.g.
//   What release 1.1 costs players (format 2: 1234 files in 27 bundles, 812 MiB; manifest 95.3 KiB):
//     players of release 1.0: 2 of 27 bundles, 61.2 MiB (7.5%); files: 3 changed, 1 new, 2 dropped
//     new players: 27 of 27 bundles, 812 MiB (100%)
// and for format 3:
//   What release 1.1 costs players (format 3: 1234 files in 27 bundles and 5 chunked files, 12.6 GiB; manifest 95.4 KiB):
//     players of release 1.0: 2 of 27 bundles and 3 of 5 chunked files (chunks 41.2 MiB, lists 22.0 KiB), 102 MiB (0.8%); files: ...
// manifest is the release's text as served.
std::string costHeadline(const ReleaseManifest& release, std::string_view manifest);
std::string costLine(std::string_view who, const ReleaseManifest& release, const ReleaseCost& cost);
// Every changed, new and dropped file and every fetched object, one per line, indented below
// a cost line: "    changed data/a.bin", "    fetch   bundles/NAME (31.0 MiB)".
std::string costListing(const ReleaseCost& cost);

} // namespace Zelto::Publish
