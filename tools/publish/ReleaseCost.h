#pragma once

#include "manifest/ReleaseManifest.h"

#include <cstdint>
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
// A bundle or file a launcher downloads.
struct FetchedObject {
    std::string path; // below the release's folder: "bundles/NAME" or "files/PATH"
    std::uint64_t size = 0;
};

struct ReleaseCost {
    std::vector<std::string> changed; // in both releases, with other content
    std::vector<std::string> added;   // in the release only
    std::vector<std::string> dropped; // in the player's release only
    std::vector<FetchedObject> fetched; // in download order
    std::uint64_t fetchedBytes = 0;
    bool newPlayer = false;           // computed for an empty client folder
};

// installed: the release the player's client equals, or nullptr for a new player.
ReleaseCost costOfUpdate(const ReleaseManifest* installed, const ReleaseManifest& release);

// The report, e.g.
//   What release 1.1 costs players (format 2: 1234 files in 27 bundles, 812 MiB; manifest 95.3 KiB):
//     players of release 1.0: 2 of 27 bundles, 61.2 MiB (7.5%); files: 3 changed, 1 new, 2 dropped
//     new players: 27 of 27 bundles, 812 MiB (100%)
std::string costHeadline(const ReleaseManifest& release, std::uint64_t manifestBytes);
std::string costLine(std::string_view who, const ReleaseManifest& release, const ReleaseCost& cost);
// Every changed, new and dropped file and every fetched object, one per line, indented below
// a cost line: "    changed data/a.bin", "    fetch   bundles/NAME (31.0 MiB)".
std::string costListing(const ReleaseCost& cost);

} // namespace Zelto::Publish
