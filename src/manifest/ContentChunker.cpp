#include "manifest/ContentChunker.h"

#include <algorithm>
#include <array>

namespace Zelto {
namespace {

// 256 fixed pseudo-random words: the splitmix64 sequence from a fixed seed.
constexpr std::array<std::uint64_t, 256> makeGearTable()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x5a454c544f434443; // fixed forever: it decides where files are cut
    for (auto& word : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gear = makeGearTable();

// Shifting left by one per byte, the hash's top bits depend on the last 64 bytes: those are
// the bits tested. Below the normal size a cut needs more clear bits than above it, which
// gathers chunk sizes around the normal size.
constexpr std::uint64_t topBits(int count) { return ~std::uint64_t{0} << (64 - count); }
constexpr std::uint64_t maskBelowNormal = topBits(17);
constexpr std::uint64_t maskAboveNormal = topBits(14);

} // namespace

// Hashes bytes of the current chunk while it is shorter than chunkLimit; stops after a byte
// that leaves the tested bits clear (the chunk ends there) or when the bytes run out.
std::size_t ContentChunker::hashUntil(const std::uint8_t* data, std::size_t length, std::size_t chunkLimit,
                                      std::uint64_t mask)
{
    const std::size_t count = std::min(length, chunkLimit - length_);
    std::uint64_t hash = hash_;
    std::size_t i = 0;
    while (i < count) {
        hash = (hash << 1) + gear[data[i++]];
        if ((hash & mask) == 0) {
            ended_ = true;
            break;
        }
    }
    hash_ = hash;
    length_ += i;
    return i;
}

std::size_t ContentChunker::consume(const std::uint8_t* data, std::size_t length)
{
    ended_ = false;
    std::size_t taken = 0;
    if (length_ < minChunkSize) {
        // No cut can fall here, so these bytes are not even hashed.
        taken = std::min(length, minChunkSize - length_);
        length_ += taken;
    }
    if (length_ >= minChunkSize && length_ < normalChunkSize)
        taken += hashUntil(data + taken, length - taken, normalChunkSize, maskBelowNormal);
    if (!ended_ && length_ >= normalChunkSize)
        taken += hashUntil(data + taken, length - taken, maxChunkSize, maskAboveNormal);
    if (length_ == maxChunkSize)
        ended_ = true;
    if (ended_) {
        hash_ = 0;
        length_ = 0;
    }
    streamOffset_ += taken;
    return taken;
}

void ContentChunker::feed(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& chunkEnds)
{
    while (length > 0) {
        const std::size_t taken = consume(data, length);
        if (ended_)
            chunkEnds.push_back(streamOffset_);
        data += taken;
        length -= taken;
    }
}

std::optional<std::uint64_t> ContentChunker::finish()
{
    std::optional<std::uint64_t> lastEnd;
    if (length_ > 0)
        lastEnd = streamOffset_;
    *this = ContentChunker();
    return lastEnd;
}

} // namespace Zelto
