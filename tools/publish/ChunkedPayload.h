#pragma once

#include "ChunkStore.h"
#include "ClientFolder.h"
#include "Sha256.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Zelto::Publish {

class ProgressMeter;

// A chunk of a client file: its digest and length, and where it starts in the file.
struct CutChunk {
    Sha256Digest digest{};
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
};

struct CutFile {
    ClientFile file;
    std::vector<CutChunk> chunks; // in file order, adding up to the file's size
};

// Reads every file once, on several threads: cuts it with the launcher's own chunker and hashes
// each chunk and the whole file from the same bytes (filling in the file's digest). Keeps the
// files' order.
std::vector<CutFile> cutFiles(std::vector<ClientFile> files, ProgressMeter& progress);

struct PackSummary {
    std::size_t newPacks = 0;
    std::uint64_t newBytes = 0;
};

// Stores the chunks of the files that the index does not hold yet in new packs below
// staging/packs, and writes every file's chunk list there, filling in its name and size:
// - each chunk is stored once, however often this release and the site's releases repeat it;
// - new chunks go into packs in file order, a pack closed before a chunk would take it past
//   packCloseSize, so what a release changes lies in few runs of consecutive packs;
// - a pack's bytes are read again from the client file and each chunk is checked against its
//   digest on the way, so a file that changed since it was cut is refused, never published;
// - each list is checked with the launcher's own parser before it is written.
// The index learns the new packs and chunks.
PackSummary writeChunkedPayload(std::vector<CutFile>& files, ChunkIndex& index,
                                const std::filesystem::path& staging, ProgressMeter& progress);

} // namespace Zelto::Publish
