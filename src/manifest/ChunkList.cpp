#include "manifest/ChunkList.h"

#include "base/UserError.h"
#include "manifest/ContentChunker.h"
#include "manifest/ManifestText.h"
#include "manifest/ReleaseManifest.h" // maxChunkListSize

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace Zelto {
namespace {

// The tab-separated fields after a record's kind letter; exactly `count` of them.
template <std::size_t count>
std::array<std::string_view, count> splitFields(std::string_view text)
{
    std::array<std::string_view, count> fields;
    std::size_t found = 0;
    for (;;) {
        const std::size_t end = text.find('\t');
        if (found == count)
            fail("Invalid chunk list.");
        fields[found++] = text.substr(0, end);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (found != count)
        fail("Invalid chunk list.");
    return fields;
}

std::array<std::uint8_t, 32> parseBinaryDigest(std::string_view text)
{
    if (text.size() != HexDigest::length)
        fail("Invalid chunk list.");
    const HexDigest digest = parseDigest(text);
    const auto value = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::array<std::uint8_t, 32> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(value(digest.view()[2 * i]) << 4 | value(digest.view()[2 * i + 1]));
    return bytes;
}

// "C", a digest, and three one-digit numbers, each after a tab, and the line's end.
constexpr std::size_t shortestChunkRecord = 1 + 1 + HexDigest::length + 3 * 2 + 1;

} // namespace

// With a list's size known, the record table has room for as many records as its lines can hold
// from the start, rather than being copied into one twice its size as it grows. Room no record
// ever reaches is never touched, so it is reserved address space, not resident memory.
ChunkListReader::ChunkListReader(std::uint64_t fileSize, std::uint64_t listSize) : fileSize_(fileSize)
{
    if (listSize > maxChunkListSize)
        fail("Invalid chunk list size.");
    list_.chunks.reserve(std::min<std::uint64_t>(listSize / shortestChunkRecord + 1, maxFileChunks));
}

// Whole lines are parsed where they lie; only a line cut between two pieces is copied.
void ChunkListReader::feed(const char* bytes, std::size_t length)
{
    received_ += length;
    if (received_ > maxChunkListSize)
        fail("Invalid chunk list size.");
    const std::string_view piece(bytes, length);
    const auto lastFeed = piece.rfind('\n');
    if (lastFeed == std::string_view::npos) {
        partial_.append(piece);
        return;
    }
    std::string_view complete = piece.substr(0, lastFeed + 1);
    if (!partial_.empty()) {
        const auto firstFeed = complete.find('\n');
        partial_.append(complete.substr(0, firstFeed + 1));
        takeLines(std::exchange(partial_, {}));
        complete.remove_prefix(firstFeed + 1);
    }
    takeLines(complete);
    partial_.assign(piece.substr(lastFeed + 1));
}

ChunkList ChunkListReader::finish()
{
    if (!partial_.empty())
        takeLines(std::exchange(partial_, {}));
    if (!headerSeen_)
        fail("Invalid chunk list.");
    if (list_.chunks.empty() || total_ != fileSize_)
        fail("File chunks do not add up to the file's size.");
    checkPackReferences();
    refuseDuplicatePacks();
    checkPackRanges();
    return std::move(list_);
}

void ChunkListReader::takeLines(std::string_view text)
{
    Lines lines(text.data(), text.size());
    for (std::string_view line; lines.next(line);) {
        if (headerSeen_) {
            parseRecord(line);
        } else if (line == chunkListHeader) {
            headerSeen_ = true;
        } else {
            fail("Invalid chunk list.");
        }
    }
}

void ChunkListReader::parseRecord(std::string_view line)
{
    if (line.size() < 2 || line[1] != '\t' || (line[0] != 'P' && line[0] != 'C'))
        fail("Invalid chunk list.");
    const char kind = line[0];
    line.remove_prefix(2);
    if (kind == 'P') {
        const auto fields = splitFields<2>(line);
        const ChunkPack pack{parseBinaryDigest(fields[0]), parseSize(fields[1])};
        if (list_.packs.size() >= maxChunkPacks)
            fail("Too many file chunks.");
        list_.packs.push_back(pack);
        return;
    }
    const auto fields = splitFields<4>(line);
    const auto sha256 = parseBinaryDigest(fields[0]);
    const std::uint64_t size = parseSize(fields[1]);
    const std::uint64_t pack = parseSize(fields[2]);
    const std::uint64_t offset = parseSize(fields[3]);
    if (size == 0 || size > maxChunkSize)
        fail("Invalid file chunk size.");
    if (list_.chunks.size() >= maxFileChunks)
        fail("Too many file chunks.");
    // At most maxFileChunks chunks of at most maxChunkSize bytes: the total cannot overflow.
    total_ += size;
    // A pack index above the declarations' bound is undeclared; checked with the others.
    const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(pack, maxChunkPacks));
    list_.chunks.push_back({sha256, static_cast<std::uint32_t>(size), index, offset});
}

void ChunkListReader::checkPackReferences() const
{
    for (const auto& chunk : list_.chunks)
        if (chunk.pack >= list_.packs.size())
            fail("File chunk references an undeclared chunk pack.");
}

void ChunkListReader::refuseDuplicatePacks() const
{
    std::vector<std::array<std::uint8_t, 32>> digests;
    digests.reserve(list_.packs.size());
    for (const auto& pack : list_.packs)
        digests.push_back(pack.sha256);
    std::sort(digests.begin(), digests.end());
    if (std::adjacent_find(digests.begin(), digests.end()) != digests.end())
        fail("Duplicate chunk pack.");
}

// In (pack, offset) order the first overlap, if any, is between neighbours. A range named again
// must be the same chunk: a file may repeat content that the pack holds once.
void ChunkListReader::checkPackRanges() const
{
    const auto& chunks = list_.chunks;
    std::vector<std::uint32_t> order(chunks.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(chunks[a].pack, chunks[a].offset, chunks[a].size) <
               std::tie(chunks[b].pack, chunks[b].offset, chunks[b].size);
    });
    const FileChunk* previous = nullptr;
    for (const std::uint32_t index : order) {
        const FileChunk& chunk = chunks[index];
        const std::uint64_t packSize = list_.packs[chunk.pack].size;
        if (chunk.offset > packSize || chunk.size > packSize - chunk.offset)
            fail("Overlapping or out-of-pack file chunk.");
        if (previous != nullptr && previous->pack == chunk.pack && chunk.offset < previous->offset + previous->size &&
            (chunk.offset != previous->offset || chunk.size != previous->size || chunk.sha256 != previous->sha256))
            fail("Overlapping or out-of-pack file chunk.");
        previous = &chunk;
    }
}

ChunkList parseChunkList(const char* bytes, std::size_t length, std::uint64_t fileSize)
{
    ChunkListReader reader(fileSize, length);
    reader.feed(bytes, length);
    return reader.finish();
}

} // namespace Zelto
