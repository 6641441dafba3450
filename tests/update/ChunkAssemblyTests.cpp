#include "update/ChunkAssembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace Zelto {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

ChunkDigest digestNamed(std::uint8_t name)
{
    ChunkDigest digest{};
    digest.fill(name);
    return digest;
}

// A chunk of the list: its digest is named by one byte, so equal names mean equal content.
struct ListedChunk {
    std::uint8_t name;
    std::uint32_t size;
    std::uint32_t pack;
    std::uint64_t offset;
};

ChunkList listOf(const std::vector<ListedChunk>& chunks, std::uint32_t packs = 2, std::uint64_t packSize = 1ull << 30)
{
    ChunkList list;
    for (std::uint32_t p = 0; p < packs; ++p)
        list.packs.push_back({digestNamed(std::uint8_t(200 + p)), packSize});
    for (const auto& c : chunks)
        list.chunks.push_back({digestNamed(c.name), c.size, c.pack, c.offset});
    return list;
}

std::vector<std::uint64_t> placementsOf(const ChunkAssemblyPlan& plan, std::uint8_t name, std::uint32_t size)
{
    const auto* chunk = plan.findMissing(digestNamed(name), size);
    if (!chunk)
        return {};
    const auto places = plan.placementsOf(*chunk);
    return {places.begin(), places.end()};
}

TEST(ChunkAssemblyPlan, AChunkUsedTwiceIsOneChunkWithBothPlacesInFileOrder)
{
    const ChunkAssemblyPlan plan(listOf({{1, 100, 0, 0}, {2, 50, 0, 100}, {1, 100, 0, 0}, {3, 10, 1, 0}}).chunks);

    EXPECT_EQ(plan.missingCount(), 3u);
    EXPECT_EQ(plan.missingBytes(), 160u);
    EXPECT_EQ(placementsOf(plan, 1, 100), (std::vector<std::uint64_t>{0, 150}));
    EXPECT_EQ(placementsOf(plan, 2, 50), (std::vector<std::uint64_t>{100}));
    EXPECT_EQ(placementsOf(plan, 3, 10), (std::vector<std::uint64_t>{250}));
}

// The plan sorts the list's own records in place: every distinct chunk keeps its pack position
// and gets exactly the places the list gives it, whatever the order and the repeats.
TEST(ChunkAssemblyPlan, EveryChunkOfALargeShuffledListKeepsItsRecordAndItsPlaces)
{
    std::mt19937 random(7);
    std::vector<ListedChunk> listed;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const auto name = std::uint8_t(random() % 150); // many repeats
        const auto size = std::uint32_t(100 + random() % 2); // the same digest at two sizes: two chunks
        listed.push_back({name, size, name % 2u, std::uint64_t(name) * 1000});
    }
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::vector<std::uint64_t>> expected;
    std::uint64_t offset = 0;
    for (const auto& c : listed) {
        expected[{c.name, c.size}].push_back(offset);
        offset += c.size;
    }

    const ChunkAssemblyPlan plan(listOf(listed).chunks);

    EXPECT_EQ(plan.missingCount(), expected.size());
    for (const auto& [key, places] : expected) {
        const auto* chunk = plan.findMissing(digestNamed(key.first), key.second);
        ASSERT_NE(chunk, nullptr) << int(key.first);
        EXPECT_EQ(chunk->pack, key.first % 2u);
        EXPECT_EQ(chunk->offset, std::uint64_t(key.first) * 1000);
        EXPECT_EQ(placementsOf(plan, key.first, key.second), places) << int(key.first);
    }
}

TEST(ChunkAssemblyPlan, FindsOnlyMissingChunksOfTheSameDigestAndSize)
{
    ChunkAssemblyPlan plan(listOf({{1, 100, 0, 0}, {2, 50, 0, 100}}).chunks);

    EXPECT_EQ(plan.findMissing(digestNamed(1), 99), nullptr);
    EXPECT_EQ(plan.findMissing(digestNamed(9), 100), nullptr);
    const auto* found = plan.findMissing(digestNamed(1), 100);
    ASSERT_NE(found, nullptr);

    plan.markFound(plan.indexOf(*found));
    plan.markFound(plan.indexOf(*found)); // found again in another source: counted once

    EXPECT_EQ(plan.findMissing(digestNamed(1), 100), nullptr);
    EXPECT_EQ(plan.missingCount(), 1u);
    EXPECT_EQ(plan.missingBytes(), 50u);
    EXPECT_EQ(plan.planRanges().size(), 1u);
}

struct ExpectedRange {
    std::uint32_t pack;
    std::uint64_t first;
    std::uint64_t last;
    std::size_t chunks;

    friend bool operator==(const ExpectedRange&, const ExpectedRange&) = default;
};

void PrintTo(const ExpectedRange& r, std::ostream* os)
{
    *os << "{pack " << r.pack << ", " << r.first << "-" << r.last << ", " << r.chunks << " chunks}";
}

struct RangeCase {
    const char* what;
    std::vector<ListedChunk> chunks;
    std::vector<std::uint8_t> foundLocally;
    std::vector<ExpectedRange> ranges;
};

const std::uint32_t big = 256 * KiB;

const RangeCase rangeCases[] = {
    {"adjacent chunks make one range", {{1, 100, 0, 0}, {2, 200, 0, 100}}, {}, {{0, 0, 299, 2}}},
    {"a gap of 256 KiB is fetched", {{1, 100, 0, 0}, {2, 100, 0, 100 + 256 * KiB}}, {}, {{0, 0, 100 + 256 * KiB + 99, 2}}},
    {"a gap of one byte more is not", {{1, 100, 0, 0}, {2, 100, 0, 101 + 256 * KiB}}, {}, {{0, 0, 99, 1}, {0, 101 + 256 * KiB, 200 + 256 * KiB, 1}}},
    {"chunks found locally leave holes", {{1, 100, 0, 0}, {2, big, 0, 100}, {3, big, 0, 100 + big}, {4, 100, 0, 100 + 2 * big}},
     {2, 3}, {{0, 0, 99, 1}, {0, 100 + 2 * big, 199 + 2 * big, 1}}},
    {"packs in declaration order, chunks in pack order, whatever the file order",
     {{1, 10, 1, 500 * KiB}, {2, 10, 0, 900 * KiB}, {3, 10, 1, 0}, {4, 10, 0, 0}}, {},
     {{0, 0, 9, 1}, {0, 900 * KiB, 900 * KiB + 9, 1}, {1, 0, 9, 1}, {1, 500 * KiB, 500 * KiB + 9, 1}}},
    {"chunks of two packs at the same offsets never merge", {{1, 10, 0, 0}, {2, 10, 1, 10}}, {}, {{0, 0, 9, 1}, {1, 10, 19, 1}}},
    {"a chunk used twice is fetched once", {{1, 10, 0, 0}, {1, 10, 0, 0}, {2, 10, 0, 10}}, {}, {{0, 0, 19, 2}}},
    {"everything found: nothing to fetch", {{1, 10, 0, 0}}, {1}, {}},
};

TEST(ChunkAssemblyPlan, PlansRangesOfTheMissingChunks)
{
    for (const auto& c : rangeCases) {
        SCOPED_TRACE(c.what);
        ChunkAssemblyPlan plan(listOf(c.chunks).chunks);
        for (const std::uint8_t name : c.foundLocally)
            for (const auto& listed : c.chunks)
                if (listed.name == name)
                    if (const auto* chunk = plan.findMissing(digestNamed(name), listed.size))
                        plan.markFound(plan.indexOf(*chunk));
        std::vector<ExpectedRange> planned;
        for (const auto& range : plan.planRanges())
            planned.push_back({range.pack, range.first, range.last, range.chunks.size()});
        EXPECT_EQ(planned, c.ranges);
    }
}

// 200 chunks of 256 KiB back to back: 50 MiB of one pack.
std::vector<ListedChunk> contiguousLargestChunks(std::size_t count)
{
    std::vector<ListedChunk> chunks;
    for (std::size_t i = 0; i < count; ++i)
        chunks.push_back({std::uint8_t(i), big, 0, i * big});
    return chunks;
}

TEST(ChunkAssemblyPlan, AMergedRangeStopsGrowingAt32MiB)
{
    const ChunkAssemblyPlan plan(listOf(contiguousLargestChunks(200)).chunks);

    const auto ranges = plan.planRanges();

    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].length(), 32 * MiB);
    EXPECT_EQ(ranges[0].chunks.size(), 128u);
    EXPECT_EQ(ranges[1].first, 32 * MiB);
    EXPECT_EQ(ranges[1].length(), 200 * big - 32 * MiB);
    EXPECT_EQ(plannedBytes(ranges), 200 * big);
}

TEST(ChunkAssemblyPlan, WithoutLimitsEachPackIsOneRange)
{
    const ChunkAssemblyPlan plan(listOf({{1, 10, 0, 0}, {2, 10, 0, 900 * MiB}, {3, 10, 1, 7}, {4, 10, 1, 5 * MiB}}).chunks);

    const auto ranges = plan.planRanges(~0ull, ~0ull);

    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, 900 * MiB + 9);
    EXPECT_EQ(ranges[1].first, 7u);
    EXPECT_EQ(ranges[1].last, 5 * MiB + 9);
}

// A pack whose byte i is i % 251, with chunks at the given places.
std::vector<std::uint8_t> packBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i % 251);
    return bytes;
}

struct HandedOn {
    std::uint32_t chunk;
    std::vector<std::uint8_t> bytes;
};

std::vector<HandedOn> receiveInBlocks(const ChunkAssemblyPlan& plan, const PlannedRange& range,
                                      const std::vector<std::uint8_t>& body, std::uint64_t bodyStart,
                                      std::size_t blockSize, bool* complete = nullptr)
{
    std::vector<HandedOn> handed;
    RangeReceiver receiver(plan, range, bodyStart, [&](std::uint32_t chunk, const std::uint8_t* data, std::uint32_t size) {
        handed.push_back({chunk, {data, data + size}});
    });
    for (std::size_t done = 0; done < body.size(); done += blockSize)
        receiver.receive(body.data() + done, std::uint32_t(std::min(blockSize, body.size() - done)));
    if (complete)
        *complete = receiver.complete();
    return handed;
}

TEST(RangeReceiver, HandsOnEachChunkOfTheRangeWholeWhateverTheBlocks)
{
    const auto pack = packBytes(4000);
    const ChunkAssemblyPlan plan(listOf({{1, 300, 0, 100}, {2, 1000, 0, 400}, {3, 7, 0, 2000}, {4, 50, 0, 3000}}, 1, 4000).chunks);
    const auto ranges = plan.planRanges(700, ~0ull);
    ASSERT_EQ(ranges.size(), 2u); // 100-2006 with its gap, and 3000-3049
    const PlannedRange& range = ranges[0];

    struct BodyCase {
        const char* what;
        std::uint64_t bodyStart;
    };
    for (const BodyCase body : {BodyCase{"the range alone", range.first}, BodyCase{"the whole pack", 0}}) {
        for (const std::size_t blockSize : {std::size_t(1), std::size_t(7), std::size_t(300), std::size_t(5000)}) {
            SCOPED_TRACE(std::string(body.what) + ", blocks of " + std::to_string(blockSize));
            const std::vector<std::uint8_t> sent(pack.begin() + std::ptrdiff_t(body.bodyStart), pack.end());
            bool complete = false;
            const auto handed = receiveInBlocks(plan, range, sent, body.bodyStart, blockSize, &complete);

            EXPECT_TRUE(complete);
            ASSERT_EQ(handed.size(), range.chunks.size());
            for (std::size_t i = 0; i < handed.size(); ++i) {
                const auto& chunk = plan.chunk(range.chunks[i]);
                EXPECT_EQ(handed[i].chunk, range.chunks[i]);
                EXPECT_EQ(handed[i].bytes, std::vector<std::uint8_t>(pack.begin() + std::ptrdiff_t(chunk.offset),
                                                                     pack.begin() + std::ptrdiff_t(chunk.offset + chunk.size)));
            }
        }
    }
}

TEST(RangeReceiver, AShortBodyLeavesTheRangeIncompleteAndAHalfChunkUnhandedOn)
{
    const auto pack = packBytes(1000);
    const ChunkAssemblyPlan plan(listOf({{1, 100, 0, 0}, {2, 100, 0, 100}}, 1, 1000).chunks);
    const auto ranges = plan.planRanges();
    ASSERT_EQ(ranges.size(), 1u);

    bool complete = true;
    const auto handed = receiveInBlocks(plan, ranges[0], {pack.begin(), pack.begin() + 150}, 0, 64, &complete);

    EXPECT_FALSE(complete);
    EXPECT_EQ(handed.size(), 1u);
}

TEST(ChunkStream, CutsWhereTheChunkerCutsWhateverTheBlocks)
{
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> data(3 * MiB + 12345);
    for (auto& byte : data)
        byte = std::uint8_t(random());
    std::vector<std::uint64_t> ends;
    ContentChunker reference;
    reference.feed(data.data(), data.size(), ends);
    if (const auto last = reference.finish())
        ends.push_back(*last);

    for (const std::size_t blockSize : {std::size_t(4096), std::size_t(1 * MiB), data.size()}) {
        SCOPED_TRACE(blockSize);
        std::vector<std::uint64_t> seenEnds;
        std::vector<std::uint8_t> joined;
        ChunkStream stream([&](std::uint64_t offset, const std::uint8_t* bytes, std::uint32_t size) {
            EXPECT_EQ(offset, joined.size());
            EXPECT_LE(size, maxChunkSize);
            joined.insert(joined.end(), bytes, bytes + size);
            seenEnds.push_back(offset + size);
        });
        for (std::size_t done = 0; done < data.size(); done += blockSize)
            stream.feed(data.data() + done, std::min(blockSize, data.size() - done));
        stream.finish();

        EXPECT_EQ(seenEnds, ends);
        EXPECT_EQ(joined, data);
    }
}

TEST(ChunkStream, AnEmptySourceHasNoChunk)
{
    int chunks = 0;
    ChunkStream stream([&](std::uint64_t, const std::uint8_t*, std::uint32_t) { ++chunks; });
    stream.finish();
    EXPECT_EQ(chunks, 0);
}

} // namespace
} // namespace Zelto
