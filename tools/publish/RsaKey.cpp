/*
 * Loads, generates, exports and uses RSA keys through OpenSSL's EVP interface. Every way of making
 * a key ends in the private constructor, which takes ownership and rejects anything but RSA-2048
 * with exponent 65537, so the fixed sizes used for signing and for the public blob hold for each
 * key. Signing and verifying share digestMessage and differ in the OpenSSL calls they hand to it.
 * Failures are thrown as exceptions, often with OpenSSL's own reason, and the code empties
 * OpenSSL's error queue where an expected failure may have left entries behind.
 */
#include "RsaKey.h"

#include "FileIo.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <stdexcept>

namespace Zelto::Publish {
namespace {

// Bounds what is read from a key file, and keeps the length well within the int that memoryBio
// passes to OpenSSL.
constexpr std::size_t keyFileLimit = 64 * 1024;

// This and the next deleters let std::unique_ptr release OpenSSL objects on every path, including
// when an exception is thrown.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;

// Takes the earliest queued error, usually the closest to the cause, and drops the rest so that a
// later message cannot report a stale one.
std::string openSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The BIO reads straight from the string without copying it, so bytes must outlive the returned
// BIO.
UniqueBio memoryBio(const std::string& bytes)
{
    UniqueBio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        throw std::runtime_error("OpenSSL cannot allocate a buffer.");
    return bio;
}

UniqueBn bignumParam(const EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which the caller then owns.
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        throw std::runtime_error("OpenSSL cannot read the RSA key.");
    return UniqueBn(value);
}

void requireLauncherKind(const EVP_PKEY* key, const std::string& origin)
{
    if (!EVP_PKEY_is_a(key, "RSA"))
        throw std::runtime_error(origin + " is not an RSA key.");
    const UniqueBn exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
    // BN_get_word returns an all-ones value for a number too large for a word, so an oversized
    // exponent fails the comparison as well.
    if (EVP_PKEY_get_bits(key) != 2048 || BN_get_word(exponent.get()) != 65537)
        throw std::runtime_error(origin + " is not an RSA-2048 key with public exponent 65537, the only kind the launcher trusts.");
}

// The top byte is widened before the shift because it would otherwise be promoted to a signed int,
// which a byte of 0x80 or more would overflow. The bytes 00 08 00 00 give 8 << 8 = 2048.
std::uint32_t readLe32(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeLe32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The size is compared first, so the header reads stay inside the string. The length follows from
// the fields: 24 header bytes + 3 exponent bytes + 256 modulus bytes = 283.
bool looksLikePublicBlob(const std::string& bytes)
{
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return bytes.size() == publicBlobLength && bytes.compare(0, 4, "RSA1") == 0
        && readLe32(raw + 4) == 2048 && readLe32(raw + 8) == 3 && readLe32(raw + 12) == 256
        && readLe32(raw + 16) == 0 && readLe32(raw + 20) == 0;
}

// Expects bytes that passed looksLikePublicBlob, since the offsets are not checked here. Returns
// null on failure; otherwise the caller owns the key. The exponent's value is left to the RsaKey
// constructor to check.
EVP_PKEY* keyFromPublicBlob(const std::string& blob)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(blob.data());
    UniqueBn exponent(BN_bin2bn(raw + 24, 3, nullptr));
    UniqueBn modulus(BN_bin2bn(raw + 27, 256, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
    if (!exponent || !modulus || !build
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return nullptr;
    // The builder only refers to the pushed numbers until this call copies them, so modulus and
    // exponent must still be alive here.
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return key;
}

// Hashes the parts back to back with no separator, so only the joined bytes matter and not where
// they are split. init must select the digest, key and padding before the first update.
template <typename Init, typename Update>
void digestMessage(EVP_MD_CTX* context, Init init, Update update, std::initializer_list<std::string_view> message)
{
    if (init() != 1)
        throw std::runtime_error("OpenSSL cannot start an RSA signature: " + openSslReason());
    for (const std::string_view part : message) {
        if (update(context, part.data(), part.size()) != 1)
            throw std::runtime_error("OpenSSL cannot hash the signed message: " + openSslReason());
    }
}

} // namespace

void RsaKey::Free::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

// key_ takes ownership before the check runs, so a rejected key is freed when the constructor
// throws. origin is used only in the error text.
RsaKey::RsaKey(evp_pkey_st* key, const std::string& origin) : key_(key)
{
    requireLauncherKind(key_.get(), origin);
}

// Moving leaves the source with a null key_, after which it may only be assigned to or destroyed.
RsaKey::RsaKey(RsaKey&&) noexcept = default;
RsaKey& RsaKey::operator=(RsaKey&&) noexcept = default;
RsaKey::~RsaKey() = default;

RsaKey RsaKey::loadPrivate(const std::filesystem::path& file)
{
    const std::string pem = readWholeFile(file, keyFileLimit);
    const UniqueBio bio = memoryBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key)
        throw std::runtime_error(file.string() + " is not a private key in PEM form (" + openSslReason() + ").");
    return RsaKey(key, file.string());
}

RsaKey RsaKey::loadPublic(const std::filesystem::path& file)
{
    const std::string bytes = readWholeFile(file, keyFileLimit);
    // The blob form is tested first because it is recognised by exact size and header; anything
    // else is tried as PEM.
    if (looksLikePublicBlob(bytes)) {
        EVP_PKEY* key = keyFromPublicBlob(bytes);
        if (!key)
            throw std::runtime_error(file.string() + " is not a usable RSA public key blob.");
        return RsaKey(key, file.string());
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(memoryBio(bytes).get(), nullptr, nullptr, nullptr);
    // Reading consumes a BIO, so the second attempt gets a fresh one over the same bytes.
    if (!key)
        key = PEM_read_bio_PrivateKey(memoryBio(bytes).get(), nullptr, nullptr, nullptr);
    if (!key)
        throw std::runtime_error(file.string() + " is neither a PEM key nor a 283-byte RSAPUBLICBLOB.");
    // When the file held a private key, the failed public attempt left errors in the queue.
    ERR_clear_error();
    return RsaKey(key, file.string());
}

RsaKey RsaKey::generate()
{
    // EVP_RSA_gen uses the public exponent 65537.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key)
        throw std::runtime_error("OpenSSL cannot generate an RSA key: " + openSslReason());
    return RsaKey(key, "The generated key");
}

Signature RsaKey::sign(std::initializer_list<std::string_view> message) const
{
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::runtime_error("OpenSSL cannot allocate a signing context.");
    // OpenSSL sets this to a context that belongs to the digest context, so it is not freed
    // separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    digestMessage(context.get(),
        [&] {
            return EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key_.get()) == 1
                && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1;
        },
        EVP_DigestSignUpdate, message);
    Signature signature{};
    // Passed in as the room available and returned as the bytes written; an RSA-2048 signature
    // fills all 256.
    std::size_t length = signature.size();
    if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1 || length != signature.size())
        throw std::runtime_error("OpenSSL cannot sign with this key (is it a private key?): " + openSslReason());
    return signature;
}

// A wrong length or a signature that does not match gives false, while failing to set up or hash
// throws.
bool RsaKey::verify(std::initializer_list<std::string_view> message, std::span<const std::uint8_t> signature) const
{
    if (signature.size() != signatureLength)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::runtime_error("OpenSSL cannot allocate a verification context.");
    EVP_PKEY_CTX* keyContext = nullptr;
    digestMessage(context.get(),
        [&] {
            return EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key_.get()) == 1
                && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1;
        },
        EVP_DigestVerifyUpdate, message);
    const bool valid = EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
    // A mismatch can leave errors in the queue, and they must not surface in a later message.
    ERR_clear_error();
    return valid;
}

PublicKeyBlob RsaKey::publicBlob() const
{
    // Zero-filling also supplies the two prime lengths at offsets 16 and 20, which are not written
    // below.
    PublicKeyBlob blob{};
    std::memcpy(blob.data(), "RSA1", 4);
    writeLe32(blob.data() + 4, 2048);
    writeLe32(blob.data() + 8, 3);
    writeLe32(blob.data() + 12, 256);
    const UniqueBn exponent = bignumParam(key_.get(), OSSL_PKEY_PARAM_RSA_E);
    const UniqueBn modulus = bignumParam(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    // Padded export keeps leading zero bytes, so both numbers have a fixed width: 65537 becomes 01
    // 00 01.
    if (BN_bn2binpad(exponent.get(), blob.data() + 24, 3) != 3
        || BN_bn2binpad(modulus.get(), blob.data() + 27, 256) != 256)
        throw std::runtime_error("OpenSSL cannot export the RSA public key.");
    return blob;
}

namespace {
template <typename Write>
std::string pemText(Write write)
{
    UniqueBio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        throw std::runtime_error("OpenSSL cannot write the key in PEM form: " + openSslReason());
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before bio is released.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}
} // namespace

// No cipher or passphrase is passed, so the returned text holds the private key unencrypted.
std::string RsaKey::privatePem() const
{
    return pemText([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

// Writes the form that loadPublic tries first among the PEM kinds.
std::string RsaKey::publicPem() const
{
    return pemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key_.get()); });
}

} // namespace Zelto::Publish
