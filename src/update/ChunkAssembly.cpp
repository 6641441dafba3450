#include "update/ChunkAssembly.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace Zelto {
namespace {

bool chunkKeyLess(const ChunkAssemblyPlan::Chunk& chunk, const std::pair<const ChunkDigest*, std::uint32_t>& key)
{
    return std::tie(chunk.sha256, chunk.size) < std::tie(*key.first, key.second);
}

} // namespace

ChunkAssemblyPlan::ChunkAssemblyPlan(const ChunkList& list)
{
    // Chunk indices by digest and size, then file order: each distinct chunk's places are then
    // consecutive and in file order.
    std::vector<std::uint32_t> order(list.chunks.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(list.chunks[a].sha256, list.chunks[a].size) < std::tie(list.chunks[b].sha256, list.chunks[b].size);
    });

    std::vector<std::uint64_t> fileOffsets(list.chunks.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < list.chunks.size(); ++i) {
        fileOffsets[i] = offset;
        offset += list.chunks[i].size;
    }

    // Reserved at the most they can need, so that growing never holds two copies at once.
    chunks_.reserve(list.chunks.size());
    placements_.reserve(list.chunks.size());
    for (const std::uint32_t index : order) {
        const FileChunk& listed = list.chunks[index];
        if (chunks_.empty() || chunks_.back().sha256 != listed.sha256 || chunks_.back().size != listed.size)
            chunks_.push_back({listed.sha256, listed.size, listed.pack, listed.offset,
                               std::uint32_t(placements_.size()), 0, true});
        ++chunks_.back().placementCount;
        placements_.push_back(fileOffsets[index]);
    }
    missingCount_ = chunks_.size();
}

const ChunkAssemblyPlan::Chunk* ChunkAssemblyPlan::findMissing(const ChunkDigest& sha256, std::uint32_t size) const
{
    const auto key = std::make_pair(&sha256, size);
    const auto found = std::lower_bound(chunks_.begin(), chunks_.end(), key, chunkKeyLess);
    if (found == chunks_.end() || found->sha256 != sha256 || found->size != size || !found->missing)
        return nullptr;
    return &*found;
}

std::span<const std::uint64_t> ChunkAssemblyPlan::placementsOf(const Chunk& chunk) const
{
    return {placements_.data() + chunk.firstPlacement, chunk.placementCount};
}

void ChunkAssemblyPlan::markFound(std::uint32_t index)
{
    if (chunks_[index].missing) {
        chunks_[index].missing = false;
        --missingCount_;
    }
}

std::uint64_t ChunkAssemblyPlan::missingBytes() const
{
    std::uint64_t bytes = 0;
    for (const Chunk& chunk : chunks_)
        if (chunk.missing)
            bytes += chunk.size;
    return bytes;
}

std::vector<PlannedRange> ChunkAssemblyPlan::planRanges(std::uint64_t maxGap, std::uint64_t maxRange) const
{
    std::vector<std::uint32_t> missing;
    for (std::uint32_t i = 0; i < chunks_.size(); ++i)
        if (chunks_[i].missing)
            missing.push_back(i);
    std::ranges::sort(missing, [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(chunks_[a].pack, chunks_[a].packOffset) < std::tie(chunks_[b].pack, chunks_[b].packOffset);
    });

    std::vector<PlannedRange> ranges;
    for (const std::uint32_t index : missing) {
        const Chunk& chunk = chunks_[index];
        const std::uint64_t last = chunk.packOffset + chunk.size - 1;
        if (!ranges.empty()) {
            PlannedRange& open = ranges.back();
            // Chunks of one pack never overlap (the list's parser refuses it), so this one starts
            // after the open range.
            if (open.pack == chunk.pack && chunk.packOffset - open.last - 1 <= maxGap && last - open.first + 1 <= maxRange) {
                open.chunks.push_back(index);
                open.last = last;
                continue;
            }
        }
        ranges.push_back({chunk.pack, chunk.packOffset, last, {index}});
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

void RangeReceiver::receive(const std::uint8_t* data, std::uint32_t length)
{
    while (length > 0 && !complete()) {
        const std::uint32_t index = range_.chunks[next_];
        const ChunkAssemblyPlan::Chunk& chunk = plan_.chunk(index);
        const std::uint64_t chunkPosition = chunk.packOffset + buffer_.size();
        if (position_ < chunkPosition) {
            const auto skipped = std::uint32_t(std::min<std::uint64_t>(length, chunkPosition - position_));
            data += skipped;
            length -= skipped;
            position_ += skipped;
            continue;
        }
        const auto taken = std::uint32_t(std::min<std::uint64_t>(length, chunk.size - buffer_.size()));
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
    if (chunker_.finish() && !buffer_.empty())
        onChunk_(chunkStart_, buffer_.data(), std::uint32_t(buffer_.size()));
    chunkStart_ = 0;
    buffer_.clear();
}

} // namespace Zelto
