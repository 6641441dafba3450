#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace Zelto {

// A SHA-256 digest in its text form, 64 lowercase hexadecimal characters, held inline: a
// release of 1,200,000 files keeps one per file, and a heap string each would cost more than
// the digest itself. Compares with the text that hashFile returns.
class HexDigest {
public:
    static constexpr std::size_t length = 64;

    // The zero digest, which no content has in practice.
    HexDigest() { text_.fill('0'); }

    // text must be exactly 64 characters; callers validate digests from outside first.
    explicit HexDigest(std::string_view text)
    {
        if (text.size() != length)
            throw std::invalid_argument("A digest is 64 hexadecimal characters.");
        std::copy_n(text.data(), length, text_.begin());
    }

    std::string_view view() const { return {text_.data(), text_.size()}; }

    friend bool operator==(const HexDigest&, const HexDigest&) = default;
    friend bool operator==(const HexDigest& digest, std::string_view text) { return digest.view() == text; }

private:
    std::array<char, length> text_;
};

} // namespace Zelto
