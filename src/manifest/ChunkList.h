#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto {

// An immutable pack of chunks on the update server, named by the SHA-256 of its content.
struct ChunkPack {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t size = 0;

    friend bool operator==(const ChunkPack&, const ChunkPack&) = default;
};

// A piece of a chunked file and where it lies in a pack. Kept small: a list may hold
// maxFileChunks of them.
struct FileChunk {
    std::array<std::uint8_t, 32> sha256{};
    std::uint32_t size = 0;
    std::uint32_t pack = 0; // index in ChunkList::packs
    std::uint64_t offset = 0;

    friend bool operator==(const FileChunk&, const FileChunk&) = default;
};

// The chunk list of one chunked file: its chunks in file order, and the packs they lie in.
// The chunks add up to the file's size; each lies inside its pack; two chunks of a pack either
// name the same range with the same digest or do not overlap.
struct ChunkList {
    std::vector<ChunkPack> packs;
    std::vector<FileChunk> chunks;

    friend bool operator==(const ChunkList&, const ChunkList&) = default;
};

inline constexpr std::string_view chunkListHeader = "ZELTO-CHUNKS\t1";
inline constexpr std::size_t maxFileChunks = 1048576;
inline constexpr std::size_t maxChunkPacks = 65536;

// Parses the chunk list of a file of fileSize bytes as its bytes arrive, in pieces of any size,
// holding no more of its text than one line. Fails with the sentence of the first broken rule
// (std::runtime_error), in feed as soon as a line breaks one, in finish for the rules of the
// whole list.
class ChunkListReader {
public:
    // listSize: the size of the whole list, which must be within maxChunkListSize.
    ChunkListReader(std::uint64_t fileSize, std::uint64_t listSize);

    void feed(const char* bytes, std::size_t length);
    ChunkList finish();

private:
    // Whole lines, each with its line feed, the last one's optional.
    void takeLines(std::string_view text);
    void parseRecord(std::string_view line);
    void checkPackReferences() const;
    void refuseDuplicatePacks() const;
    void checkPackRanges() const;

    std::uint64_t fileSize_;
    std::uint64_t received_ = 0;
    std::string partial_; // a line cut between two pieces
    bool headerSeen_ = false;
    ChunkList list_;
    std::uint64_t total_ = 0;
};

// Parses the chunk list of a file of fileSize bytes, or fails with the sentence of the first
// broken rule (std::runtime_error). All or nothing; no side effects.
ChunkList parseChunkList(const char* bytes, std::size_t length, std::uint64_t fileSize);
inline ChunkList parseChunkList(std::string_view text, std::uint64_t fileSize)
{
    return parseChunkList(text.data(), text.size(), fileSize);
}

} // namespace Zelto
