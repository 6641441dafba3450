#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace Zelto::Publish {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256 (OpenSSL). One object hashes one message; finish() ends it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    void update(std::string_view text) { update(text.data(), text.size()); }
    Sha256Digest finish();
    // Starts a new message on the same context (cheaper than a new object per chunk).
    void restart();

    static Sha256Digest of(std::string_view bytes);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// 64 lowercase hexadecimal characters, the form every manifest and descriptor uses.
std::string toHex(std::span<const std::uint8_t> bytes);

// Exactly 2 * out.size() hexadecimal digits of either case; false otherwise.
bool fromHex(std::string_view hex, std::span<std::uint8_t> out);

} // namespace Zelto::Publish
