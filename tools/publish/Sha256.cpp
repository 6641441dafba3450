/*
 * Wraps an OpenSSL digest context for streaming SHA-256 and converts digests to and from
 * hexadecimal text. A hash is ready for update once constructed; after finish it needs restart
 * before it takes another message.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Zelto::Publish {

void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("OpenSSL cannot start a SHA-256 digest.");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t length)
{
    // Empty input is skipped, so a null pointer with length 0, as an empty string_view may have,
    // never reaches OpenSSL.
    if (length != 0 && EVP_DigestUpdate(context_.get(), data, length) != 1)
        throw std::runtime_error("OpenSSL SHA-256 failed.");
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("OpenSSL SHA-256 failed.");
    return digest;
}

void Sha256::restart()
{
    // A null type keeps the SHA-256 algorithm chosen in the constructor and resets only the state.
    if (EVP_DigestInit_ex(context_.get(), nullptr, nullptr) != 1)
        throw std::runtime_error("OpenSSL cannot start a SHA-256 digest.");
}

Sha256Digest Sha256::of(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

// The high half of each byte comes first: 0x3A becomes "3a".
std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(alphabet[byte >> 4]);
        text.push_back(alphabet[byte & 0x0F]);
    }
    return text;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// The length is checked before out is touched, but a bad digit further on leaves the earlier bytes
// already written. "3a" gives 3 << 4 | 10 = 0x3A.
bool fromHex(std::string_view hex, std::span<std::uint8_t> out)
{
    if (hex.size() != out.size() * 2)
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace Zelto::Publish
