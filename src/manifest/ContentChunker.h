#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zelto {

// Where chunked files are cut. The publisher and the launcher must find exactly the same cut
// points in the same bytes, so these values are part of the published format.
inline constexpr std::size_t minChunkSize = 16 * 1024;
inline constexpr std::size_t normalChunkSize = 64 * 1024;
inline constexpr std::size_t maxChunkSize = 256 * 1024;

// Content-defined chunking with a gear hash: a cut follows a byte where the hash of the last 64
// bytes has its top bits clear, so an insertion or an edit moves only the cuts near it. Chunks
// hold minChunkSize to maxChunkSize bytes, except a stream's last chunk, which may be shorter.
// Fed in any split, it finds the same cuts as one call over the whole stream.
class ContentChunker {
public:
    // Takes bytes of the current chunk from the front of data until the chunk ends or the bytes
    // run out, and returns how many it took. chunkEnds() then tells whether those bytes closed
    // the chunk; the next call starts a new one.
    std::size_t consume(const std::uint8_t* data, std::size_t length);
    bool chunkEnds() const { return ended_; }

    // Appends the stream offset at which each chunk closed within data, in order.
    void feed(const std::uint8_t* data, std::size_t length, std::vector<std::uint64_t>& chunkEnds);

    // The end of the stream's last chunk, if bytes are waiting after the last cut; the chunker
    // is ready for a new stream afterwards.
    std::optional<std::uint64_t> finish();

private:
    std::size_t hashUntil(const std::uint8_t* data, std::size_t length, std::size_t chunkLimit, std::uint64_t mask);

    std::uint64_t hash_ = 0;         // of the current chunk's bytes after its first minChunkSize
    std::size_t length_ = 0;         // bytes of the current chunk so far
    std::uint64_t streamOffset_ = 0; // bytes taken since the stream began
    bool ended_ = false;
};

} // namespace Zelto
