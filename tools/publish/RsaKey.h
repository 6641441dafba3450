#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace Zelto::Publish {

inline constexpr std::size_t signatureLength = 256;
inline constexpr std::size_t publicBlobLength = 283;
using Signature = std::array<std::uint8_t, signatureLength>;
using PublicKeyBlob = std::array<std::uint8_t, publicBlobLength>;

// An RSA-2048 key with public exponent 65537, the only kind the launcher trusts. Signatures are
// PKCS#1 v1.5 over SHA-256 of the concatenated message parts (a fixed prefix, then the payload),
// the raw 256-byte big-endian value that CNG verifies.
class RsaKey {
public:
    // A private key in PEM (PKCS#8 or traditional; an encrypted one asks for its passphrase).
    static RsaKey loadPrivate(const std::filesystem::path& file);
    // A public key: public or private PEM, or the 283-byte RSAPUBLICBLOB made by keygen.
    static RsaKey loadPublic(const std::filesystem::path& file);
    static RsaKey generate();

    RsaKey(RsaKey&&) noexcept;
    RsaKey& operator=(RsaKey&&) noexcept;
    ~RsaKey();

    Signature sign(std::initializer_list<std::string_view> message) const;
    bool verify(std::initializer_list<std::string_view> message, std::span<const std::uint8_t> signature) const;

    // CNG RSAPUBLICBLOB: "RSA1", bit length, exponent length, modulus length, two zero prime
    // lengths (little-endian 32-bit), then exponent and modulus big-endian.
    PublicKeyBlob publicBlob() const;
    std::string privatePem() const;
    std::string publicPem() const;

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit RsaKey(evp_pkey_st* key, const std::string& origin);
    std::unique_ptr<evp_pkey_st, Free> key_;
};

} // namespace Zelto::Publish
