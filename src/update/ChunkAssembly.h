#pragma once

#include "manifest/ChunkList.h"
#include "manifest/ContentChunker.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The bookkeeping of assembling one chunked file: which chunks it still lacks, where each goes,
// and which byte ranges of which packs bring the missing ones. No file or network access.
namespace Zelto {

using ChunkDigest = std::array<std::uint8_t, 32>;

// Two needed ranges of a pack merge when at most this many bytes lie between them: the gap is
// fetched and thrown away, which costs at most one largest chunk and saves a request.
inline constexpr std::uint64_t rangeMergeGap = 256 * 1024;
// A merged range stops growing here.
inline constexpr std::uint64_t maxMergedRange = 32 * 1024 * 1024;

// One request's worth of a pack: bytes first to last, and the missing chunks inside them in
// pack order (indices into ChunkAssemblyPlan::chunk).
struct PlannedRange {
    std::uint32_t pack = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::vector<std::uint32_t> chunks;

    std::uint64_t length() const { return last - first + 1; }
};

// The distinct chunks of a chunk list (a chunk used at several places of the file is one chunk
// here) with the file offsets each is written to. It takes over the list's own records, sorted
// in place, so that a large file's list is never held twice: about 60 bytes a chunk of the list.
class ChunkAssemblyPlan {
public:
    using Chunk = FileChunk; // offset: where the chunk lies in its pack

    explicit ChunkAssemblyPlan(std::vector<FileChunk> chunks);

    // The missing chunk of that digest and size, if any; it stays missing until markFound.
    const Chunk* findMissing(const ChunkDigest& sha256, std::uint32_t size) const;
    // The index of a chunk that findMissing returned.
    std::uint32_t indexOf(const Chunk& chunk) const { return std::uint32_t(&chunk - chunks_.data()); }
    const Chunk& chunk(std::uint32_t index) const { return chunks_[index]; }
    // Where in the file a chunk of this plan (as findMissing or chunk gave it) goes, in file order.
    std::span<const std::uint64_t> placementsOf(const Chunk& chunk) const;
    void markFound(std::uint32_t index);

    std::size_t missingCount() const { return missingCount_; }
    // The bytes of the missing chunks, each distinct chunk once.
    std::uint64_t missingBytes() const;

    // The missing chunks as ranges, pack by pack in declaration order, each pack's in offset
    // order: chunks merge while the gap between them is at most maxGap and the merged range stays
    // within maxRange (a single chunk is a range of its own whatever its size).
    std::vector<PlannedRange> planRanges(std::uint64_t maxGap = rangeMergeGap,
                                         std::uint64_t maxRange = maxMergedRange) const;

private:
    std::vector<Chunk> chunks_;                 // distinct, sorted by digest, then size
    std::vector<std::uint64_t> placements_;     // file offsets, each chunk's together in file order
    std::vector<std::uint32_t> firstPlacement_; // of each chunk in placements_, and their end
    std::vector<bool> missing_;
    std::size_t missingCount_ = 0;
};

// The sum of the ranges' lengths: what fetching them transfers.
std::uint64_t plannedBytes(const std::vector<PlannedRange>& ranges);

// Cuts the body of a range download into the range's chunks. The body starts at pack offset
// bodyStart (the range's first byte, or 0 from a server that ignored Range); bytes before a
// chunk, between chunks and after the last are passed over. Each chunk is handed on whole,
// once its last byte arrived, from a buffer of at most one chunk.
class RangeReceiver {
public:
    using ChunkHandler = std::function<void(std::uint32_t chunk, const std::uint8_t* data, std::uint32_t size)>;

    RangeReceiver(const ChunkAssemblyPlan& plan, const PlannedRange& range, std::uint64_t bodyStart,
                  ChunkHandler onChunk);

    void receive(const std::uint8_t* data, std::uint32_t length);
    // True once every chunk of the range was handed on.
    bool complete() const { return next_ == range_.chunks.size(); }
    // The chunks handed on so far, from the range's first.
    std::size_t chunksHandedOn() const { return next_; }

private:
    const ChunkAssemblyPlan& plan_;
    const PlannedRange& range_;
    ChunkHandler onChunk_;
    std::uint64_t position_; // pack offset of the next body byte
    std::size_t next_ = 0;   // index in range_.chunks of the chunk being gathered
    std::vector<std::uint8_t> buffer_;
};

// Cuts a stream of local bytes with the content-defined chunker and hands on each chunk whole
// with its offset in the stream, from a buffer of at most one largest chunk.
class ChunkStream {
public:
    using ChunkHandler = std::function<void(std::uint64_t offset, const std::uint8_t* data, std::uint32_t size)>;

    explicit ChunkStream(ChunkHandler onChunk);

    void feed(const std::uint8_t* data, std::size_t length);
    // Hands on the last chunk, if bytes wait after the last cut.
    void finish();

private:
    ChunkHandler onChunk_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t chunkStart_ = 0;
    ContentChunker chunker_;
};

} // namespace Zelto
