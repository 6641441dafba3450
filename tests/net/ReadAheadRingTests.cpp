#include "net/ReadAheadRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace Zelto {
namespace {

// A writer and a reader taking turns in random steps: whatever the split, the reader gets the
// written stream exactly, in order, and neither side is ever offered bytes the other still owns.
TEST(ReadAheadRing, CarriesAStreamWhateverTheSplit)
{
    for (const std::size_t capacity : {1u, 7u, 64u, 1000u}) {
        std::mt19937 random{unsigned(capacity)};
        ReadAheadRing ring(capacity);
        std::vector<std::uint8_t> written;
        std::vector<std::uint8_t> read;
        std::uint8_t next = 0;
        while (written.size() < 20000) {
            const auto room = ring.room();
            ASSERT_EQ(room.empty(), ring.full());
            const std::size_t write = std::uniform_int_distribution<std::size_t>(0, room.size())(random);
            for (std::size_t i = 0; i < write; ++i)
                written.push_back(room[i] = next++);
            ring.commit(write);

            const auto held = ring.held();
            ASSERT_EQ(held.empty(), ring.empty());
            const std::size_t take = std::uniform_int_distribution<std::size_t>(0, held.size())(random);
            read.insert(read.end(), held.begin(), held.begin() + std::ptrdiff_t(take));
            ring.release(take);
        }
        while (!ring.empty()) {
            const auto held = ring.held();
            read.insert(read.end(), held.begin(), held.end());
            ring.release(held.size());
        }
        EXPECT_EQ(read, written) << "capacity " << capacity;
    }
}

// The writer fills its room outside the lock while the reader may empty the ring: the bytes it
// commits must be the ones the reader then gets, wherever the ring's start has moved.
TEST(ReadAheadRing, RoomStaysPutWhileTheReaderEmptiesTheRing)
{
    ReadAheadRing ring(10);
    ring.commit(6);
    const auto room = ring.room();
    ASSERT_EQ(room.size(), 4u);
    ring.release(6);
    room[0] = 'a';
    room[1] = 'b';
    ring.commit(2);
    const auto held = ring.held();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0], 'a');
    EXPECT_EQ(held[1], 'b');
}

TEST(ReadAheadRing, FullRingOffersNoRoomUntilCleared)
{
    ReadAheadRing ring(10);
    ring.commit(10);
    EXPECT_TRUE(ring.full());
    EXPECT_TRUE(ring.room().empty());
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.room().size(), 10u);
}

} // namespace
} // namespace Zelto
