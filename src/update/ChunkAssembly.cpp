/*
 * Works out which distinct chunks a file needs, where each one goes and which pack ranges to fetch
 * for those still missing, and cuts incoming bytes back into chunks. The plan sorts the file's
 * records by digest and size, and its parallel arrays share one chunk index. Chunks marked found
 * drop out of lookups and of later range planning. RangeReceiver follows a planned range through
 * the plan's chunk records, while ChunkStream finds the boundaries itself with a chunker. Both
 * hand over whole chunks and copy only those split across blocks.
 */
#include "update/ChunkAssembly.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace Zelto {
namespace {

// A tuple of references, so it is valid only as long as the chunk it was made from.
auto chunkKey(const FileChunk& chunk) { return std::tie(chunk.sha256, chunk.size); }

bool chunkKeyLess(const FileChunk& chunk, const std::pair<const ChunkDigest*, std::uint32_t>& key)
{
    return chunkKey(chunk) < std::tie(*key.first, key.second);
}

// Puts the elements of items in the order that order lists (order[k]: the element that goes to
// place k) without a second table of them; order is spent on the way.
void permuteInPlace(std::vector<FileChunk>& items, std::vector<std::uint32_t>& order)
{
    // Marks a place as filled; it cannot be mistaken for an index while the table holds fewer than
    // 2^32 - 1 records.
    constexpr std::uint32_t done = ~std::uint32_t{0};
    for (std::uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == done)
            continue;
        // Follows one cycle, with its first element held aside. With items a b c and order 2 0 1,
        // a is held, c moves to place 0, b to place 2, and a ends in place 1: c a b.
        FileChunk held = std::move(items[start]);
        std::uint32_t place = start;
        while (order[place] != start) {
            const std::uint32_t from = order[place];
            items[place] = std::move(items[from]);
            order[place] = done;
            place = from;
        }
        items[place] = std::move(held);
        order[place] = done;
    }
}

} // namespace

ChunkAssemblyPlan::ChunkAssemblyPlan(std::vector<FileChunk> chunks)
{
    // Record indices by digest and size, then file order: each distinct chunk's places are then
    // consecutive and in file order.
    std::vector<std::uint32_t> order(chunks.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stability is what keeps equal chunks in file order, so the record kept for a repeated chunk
    // is its first in the file.
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return chunkKey(chunks[a]) < chunkKey(chunks[b]); });
    {
        // Offsets are running sums of the sizes in file order, so they have to be taken before the
        // records are moved.
        std::vector<std::uint64_t> fileOffsets(chunks.size());
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            fileOffsets[i] = offset;
            offset += chunks[i].size;
        }
        placements_.reserve(chunks.size());
        for (const std::uint32_t index : order)
            placements_.push_back(fileOffsets[index]);
    }
    // Destroys order, so the placements above must already be filled.
    permuteInPlace(chunks, order);
    order = {};

    // The sorted records become the distinct chunks where they lie.
    firstPlacement_.reserve(chunks.size() + 1);
    std::size_t distinct = 0;
    // The write position never passes the read position, so no unread record is overwritten. For
    // sorted records A A B, firstPlacement_ becomes 0 2 3: A owns placements 0 and 1, B owns
    // placement 2.
    for (std::uint32_t i = 0; i < chunks.size(); ++i) {
        if (distinct == 0 || chunkKey(chunks[distinct - 1]) != chunkKey(chunks[i])) {
            chunks[distinct++] = chunks[i];
            firstPlacement_.push_back(i);
        }
    }
    // A closing entry, so that placementsOf can subtract neighbours for the last chunk too.
    firstPlacement_.push_back(std::uint32_t(chunks.size()));
    chunks.resize(distinct);
    chunks_ = std::move(chunks);
    missing_.assign(distinct, true);
    missingCount_ = distinct;
}

// Gives null both for a chunk the file does not use and for one already marked found. The pointer
// refers into the plan's own table.
const ChunkAssemblyPlan::Chunk* ChunkAssemblyPlan::findMissing(const ChunkDigest& sha256, std::uint32_t size) const
{
    const auto key = std::make_pair(&sha256, size);
    const auto found = std::lower_bound(chunks_.begin(), chunks_.end(), key, chunkKeyLess);
    // lower_bound yields the first record not below the key, which may be a different chunk, so
    // digest and size are compared again.
    if (found == chunks_.end() || found->sha256 != sha256 || found->size != size || !missing_[indexOf(*found)])
        return nullptr;
    return &*found;
}

std::span<const std::uint64_t> ChunkAssemblyPlan::placementsOf(const Chunk& chunk) const
{
    const std::uint32_t index = indexOf(chunk);
    return {placements_.data() + firstPlacement_[index], firstPlacement_[index + 1] - firstPlacement_[index]};
}

void ChunkAssemblyPlan::markFound(std::uint32_t index)
{
    // Marking the same chunk twice must not lower the count twice.
    if (missing_[index]) {
        missing_[index] = false;
        --missingCount_;
    }
}

std::uint64_t ChunkAssemblyPlan::missingBytes() const
{
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < chunks_.size(); ++i)
        if (missing_[i])
            bytes += chunks_[i].size;
    return bytes;
}

std::vector<PlannedRange> ChunkAssemblyPlan::planRanges(std::uint64_t maxGap, std::uint64_t maxRange) const
{
    std::vector<std::uint32_t> missing;
    for (std::uint32_t i = 0; i < chunks_.size(); ++i)
        if (missing_[i])
            missing.push_back(i);
    // Chunk indices follow digest order; neighbours in a pack only become visible after sorting by
    // pack and offset.
    std::ranges::sort(missing, [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(chunks_[a].pack, chunks_[a].offset) < std::tie(chunks_[b].pack, chunks_[b].offset);
    });

    std::vector<PlannedRange> ranges;
    for (const std::uint32_t index : missing) {
        const Chunk& chunk = chunks_[index];
        const std::uint64_t last = chunk.offset + chunk.size - 1;
        if (!ranges.empty()) {
            // With maxGap 10 and maxRange 100, an open range 0 to 39 takes in a 20-byte chunk at
            // 45: the gap is 5 bytes and the new length 65. The limits apply only to joining, so a
            // single chunk larger than maxRange still gets a range of its own.
            PlannedRange& open = ranges.back();
            // Chunks of one pack never overlap (the list's parser refuses it), so this one starts
            // after the open range.
            if (open.pack == chunk.pack && chunk.offset - open.last - 1 <= maxGap && last - open.first + 1 <= maxRange) {
                open.chunks.push_back(index);
                open.last = last;
                continue;
            }
        }
        ranges.push_back({chunk.pack, chunk.offset, last, {index}});
    }
    return ranges;
}

std::uint64_t plannedBytes(const std::vector<PlannedRange>& ranges)
{
    std::uint64_t bytes = 0;
    for (const PlannedRange& range : ranges)
        bytes += range.length();
    return bytes;
}

RangeReceiver::RangeReceiver(const ChunkAssemblyPlan& plan, const PlannedRange& range, std::uint64_t bodyStart,
                             ChunkHandler onChunk)
    : plan_(plan), range_(range), onChunk_(std::move(onChunk)), position_(bodyStart)
{
}

// Accepts blocks cut at any point. A 100-byte chunk arriving in two 60-byte blocks is buffered at
// 60, completed by the next 40, and the last 20 bytes go on to the following gap or chunk. Bytes
// after the range's last chunk are ignored.
void RangeReceiver::receive(const std::uint8_t* data, std::uint32_t length)
{
    while (length > 0 && !complete()) {
        const std::uint32_t index = range_.chunks[next_];
        const ChunkAssemblyPlan::Chunk& chunk = plan_.chunk(index);
        // The pack offset of the next byte wanted, counting what is already buffered; anything
        // before it is gap between chunks.
        const std::uint64_t chunkPosition = chunk.offset + buffer_.size();
        if (position_ < chunkPosition) {
            const auto skipped = std::uint32_t(std::min<std::uint64_t>(length, chunkPosition - position_));
            data += skipped;
            length -= skipped;
            position_ += skipped;
            continue;
        }
        const auto taken = std::uint32_t(std::min<std::uint64_t>(length, chunk.size - buffer_.size()));
        // Can only hold with an empty buffer, since buffered bytes make the remainder smaller than
        // the chunk.
        if (taken == chunk.size) {
            onChunk_(index, data, taken); // whole in the block: no copy
        } else {
            buffer_.insert(buffer_.end(), data, data + taken);
            if (buffer_.size() == chunk.size) {
                onChunk_(index, buffer_.data(), chunk.size);
                buffer_.clear();
            }
        }
        data += taken;
        length -= taken;
        position_ += taken;
        // An empty buffer means the chunk was delivered; a partly filled one keeps next_ on the
        // same chunk.
        if (buffer_.empty())
            ++next_;
    }
}

ChunkStream::ChunkStream(ChunkHandler onChunk) : onChunk_(std::move(onChunk))
{
    buffer_.reserve(maxChunkSize);
}

void ChunkStream::feed(const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        // The chunker takes at most the bytes up to the current chunk's end, so one block can
        // yield several chunks.
        const std::size_t taken = chunker_.consume(data, length);
        if (chunker_.chunkEnds() && buffer_.empty()) {
            onChunk_(chunkStart_, data, std::uint32_t(taken)); // whole in the block: no copy
            chunkStart_ += taken;
        } else {
            buffer_.insert(buffer_.end(), data, data + taken);
            if (chunker_.chunkEnds()) {
                onChunk_(chunkStart_, buffer_.data(), std::uint32_t(buffer_.size()));
                chunkStart_ += buffer_.size();
                buffer_.clear();
            }
        }
        data += taken;
        length -= taken;
    }
}

void ChunkStream::finish()
{
    // The chunker is finished even when nothing is buffered. Leftover bytes form the last chunk,
    // and the reset lets the next stream count from offset 0.
    if (chunker_.finish() && !buffer_.empty())
        onChunk_(chunkStart_, buffer_.data(), std::uint32_t(buffer_.size()));
    chunkStart_ = 0;
    buffer_.clear();
}

} // namespace Zelto
