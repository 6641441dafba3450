#pragma once

#include "manifest/HexDigest.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The text rules shared by the manifest and the chunk lists: lines, digests and sizes.
namespace Zelto {

// The lines of the text as views into it: split at line feeds, one trailing carriage return
// removed, no empty line after a final line feed.
class Lines {
public:
    Lines(const char* bytes, std::size_t length) : next_(bytes), end_(bytes + length) {}

    bool next(std::string_view& line)
    {
        if (next_ == end_)
            return false;
        const auto* feed = static_cast<const char*>(std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_)));
        const char* lineEnd = feed != nullptr ? feed : end_;
        line = std::string_view(next_, static_cast<std::size_t>(lineEnd - next_));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        next_ = feed != nullptr ? feed + 1 : end_;
        return true;
    }

private:
    const char* next_;
    const char* end_;
};

// One or more ASCII digits, leading zeros allowed, at most 2^40; otherwise fails with
// "Invalid file size or bundle offset.".
std::uint64_t parseSize(std::string_view text);

// text is 64 bytes long. Hexadecimal digits of either case, kept in lower case; otherwise fails
// with "Invalid SHA-256 digest.".
HexDigest parseDigest(std::string_view text);

} // namespace Zelto
