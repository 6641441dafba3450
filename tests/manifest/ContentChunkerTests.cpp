/*
 * Checks the chunker that cuts a byte stream where its content says so, within a smallest and a
 * largest size. chunkEnds() drives a ContentChunker through feed() and then finish(), and gives
 * the end offset of every chunk; most tests compare such lists or the chunks between the offsets.
 * They show that cuts do not depend on how the stream was split into pieces, that an edit disturbs
 * only nearby chunks, and that the cut points of a known stream never move. All input comes from
 * seeded generators or repeated bytes, so each run sees the same data.
 */
#include "manifest/ContentChunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Zelto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Cuts = std::vector<std::uint64_t>;

// The C++ standard fixes the output of mt19937_64 for a given seed, so these bytes are the same on
// every platform. The pinned offsets in the last test depend on that, and on taking the top 8 bits
// of each number.
Bytes randomBytes(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator() >> 56);
    return bytes;
}

// Every chunk end of the stream, its last chunk's end included, fed in pieces of the given sizes
// (repeated; the whole stream at once when there are none).
Cuts chunkEnds(const Bytes& bytes, const std::vector<std::size_t>& pieces = {})
{
    ContentChunker chunker;
    Cuts ends;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); ++piece) {
        const std::size_t size = pieces.empty() ? bytes.size() : pieces[piece % pieces.size()];
        const std::size_t count = std::min(size, bytes.size() - at);
        chunker.feed(bytes.data() + at, count, ends);
        at += count;
    }
    // feed() reports only the cuts it reaches. The end of a last chunk cut short by the end of the
    // stream comes from finish(), which returns nothing when no chunk is open.
    if (const auto last = chunker.finish())
        ends.push_back(*last);
    return ends;
}

// Ends of 3 and 10 give sizes of 3 and 7.
Cuts sizesOf(const Cuts& ends)
{
    Cuts sizes;
    std::uint64_t start = 0;
    for (const auto end : ends) {
        sizes.push_back(end - start);
        start = end;
    }
    return sizes;
}

// How many chunks of `changed` (as (start, size) pairs) do not occur in `original`, which tells
// how many chunks a player holding `original` would have to fetch.
std::size_t chunksNotIn(const Bytes& original, const Bytes& changed)
{
    const auto chunksOf = [](const Bytes& bytes) {
        std::vector<Bytes> chunks;
        std::uint64_t start = 0;
        for (const auto end : chunkEnds(bytes)) {
            chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end));
            start = end;
        }
        return chunks;
    };
    // Sorted because binary_search needs it. Chunks are compared by content, so one that has
    // merely moved to another offset still counts as known.
    auto known = chunksOf(original);
    std::sort(known.begin(), known.end());
    std::size_t missing = 0;
    for (const auto& chunk : chunksOf(changed))
        missing += std::binary_search(known.begin(), known.end(), chunk) ? 0 : 1;
    return missing;
}

struct BoundaryCase {
    const char* name;
    Bytes bytes;
    Cuts expectedEnds;
};

// Zeros have no content boundary, so only the largest size cuts them.
const BoundaryCase boundaryCases[] = {
    {"empty stream", {}, {}},
    {"one byte", Bytes(1, 7), {1}},
    {"below the smallest chunk", randomBytes(minChunkSize - 1, 1), {minChunkSize - 1}},
    {"exactly the smallest chunk", randomBytes(minChunkSize, 2), {minChunkSize}},
    {"exactly the largest chunk", Bytes(maxChunkSize, 0), {maxChunkSize}},
    {"one byte over the largest chunk", Bytes(maxChunkSize + 1, 0), {maxChunkSize, maxChunkSize + 1}},
    {"three largest chunks", Bytes(3 * maxChunkSize, 0), {maxChunkSize, 2 * maxChunkSize, 3 * maxChunkSize}},
};

TEST(ContentChunker, BoundaryCases)
{
    for (const auto& c : boundaryCases)
        EXPECT_EQ(chunkEnds(c.bytes), c.expectedEnds) << c.name;
}

TEST(ContentChunker, ChunkSizesStayWithinBoundsAndAverageNearTheNormalSize)
{
    const Bytes bytes = randomBytes(32 << 20, 3);
    const Cuts sizes = sizesOf(chunkEnds(bytes));
    ASSERT_GT(sizes.size(), 2u);
    // Leaves out the last chunk, which ends with the stream and may be shorter than the smallest
    // size.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_GE(sizes[i], minChunkSize) << "chunk " << i;
        EXPECT_LE(sizes[i], maxChunkSize) << "chunk " << i;
    }
    const double average = static_cast<double>(bytes.size()) / static_cast<double>(sizes.size());
    EXPECT_GT(average, 0.75 * normalChunkSize);
    EXPECT_LT(average, 1.5 * normalChunkSize);
}

TEST(ContentChunker, AnySplitOfTheStreamGivesTheSameCuts)
{
    const Bytes bytes = randomBytes(3 << 20, 4);
    const Cuts whole = chunkEnds(bytes);
    // The pair that adds up to minChunkSize ends a piece one byte before the smallest size and the
    // next one right on it. The piece larger than maxChunkSize makes one feed() call cross at
    // least one cut.
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {7}, {4096}, {minChunkSize}, {minChunkSize - 1, 1}, {maxChunkSize + 3}, {100000, 3, 65536, 17},
    };
    for (const auto& split : splits)
        EXPECT_EQ(chunkEnds(bytes, split), whole) << "first piece size " << split.front();
}

TEST(ContentChunker, AnInsertionChangesOnlyTheChunksAroundIt)
{
    const Bytes original = randomBytes(8 << 20, 5);
    // For one byte the bound is 2 chunks. Everything behind the insertion moves, so cuts at fixed
    // offsets would change about half of the stream's chunks instead.
    for (const std::size_t inserted : {std::size_t{1}, std::size_t{100}, std::size_t{300000}}) {
        Bytes changed = original;
        const Bytes insertion = randomBytes(inserted, 6);
        changed.insert(changed.begin() + (4 << 20), insertion.begin(), insertion.end());
        // The chunks holding the new bytes, plus at most the one after them.
        EXPECT_LE(chunksNotIn(original, changed), inserted / minChunkSize + 2) << inserted << " bytes inserted";
    }
}

TEST(ContentChunker, ScatteredEditsChangeAtMostTwoChunksEach)
{
    const Bytes original = randomBytes(8 << 20, 7);
    Bytes changed = original;
    const std::size_t edits = 20;
    // Puts the edits at odd multiples of a fortieth of the stream: the first at 209715, then one
    // every 419430 bytes. An edit can change the chunk it falls in and move that chunk's end,
    // which alters the next one too.
    for (std::size_t i = 0; i < edits; ++i)
        changed[(i * 2 + 1) * (changed.size() / (2 * edits))] ^= 0x5a;
    EXPECT_LE(chunksNotIn(original, changed), 2 * edits);
}

TEST(ContentChunker, FinishStartsANewStream)
{
    const Bytes bytes = randomBytes(1 << 20, 8);
    ContentChunker chunker;
    Cuts first;
    chunker.feed(bytes.data(), 1000, first);
    ASSERT_EQ(chunker.finish(), std::optional<std::uint64_t>(1000));
    // The first finish() closed the open chunk, so a second one has nothing to report.
    EXPECT_EQ(chunker.finish(), std::nullopt);
    Cuts second;
    // Offsets start again from 0, and nothing of the 1000 bytes fed earlier may influence these
    // cuts.
    chunker.feed(bytes.data(), bytes.size(), second);
    if (const auto last = chunker.finish())
        second.push_back(*last);
    EXPECT_EQ(second, chunkEnds(bytes));
}

TEST(ContentChunker, ConsumeStopsAtEachChunkEnd)
{
    const Bytes bytes = randomBytes(2 << 20, 9);
    const Cuts whole = chunkEnds(bytes);
    ContentChunker chunker;
    Cuts ends;
    std::uint64_t at = 0;
    while (at < bytes.size()) {
        // consume() returns how many bytes it took and may stop before the end of its input, so
        // the next call starts from there. chunkEnds() then tells a stop at a cut from input that
        // simply ran out.
        at += chunker.consume(bytes.data() + at, bytes.size() - at);
        if (chunker.chunkEnds())
            ends.push_back(at);
    }
    if (const auto last = chunker.finish())
        ends.push_back(*last);
    EXPECT_EQ(ends, whole);
}

// Published releases were cut with these parameters; a launcher that cut differently would find
// none of its local chunks.
TEST(ContentChunker, CutPointsAreFixedByTheFormat)
{
    const Cuts ends = chunkEnds(randomBytes(1 << 20, 10));
    // The last value is 1 << 20, the end of the stream as given by finish(); the others are cuts
    // found in the content. A change to the chunker that moves any of them breaks the match with
    // chunks already published.
    const Cuts pinned = {76358, 97727, 135923, 225010, 298142, 376476, 410556, 476547, 546787, 623086,
                         688917, 714295, 734525, 755772, 824542, 892295, 960178, 1041069, 1048576};
    EXPECT_EQ(ends, pinned);
}

} // namespace
} // namespace Zelto
