#pragma once

#include "base/Cancellation.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 digests and RSA-2048 PKCS#1 v1.5 signatures through CNG (bcrypt). Windows only.
namespace Zelto {

using Digest = std::uint8_t[32];

inline constexpr std::size_t digestHexLength = 64;
inline constexpr std::size_t rsaSignatureLength = 256;

// Text form: 64 lowercase hexadecimal characters. Fails with the user sentences of the
// hashing rules; a set cancellation flag (checked before every 128 KiB read) fails with
// cancelledMessage. cancel may be null. The file stays open to other readers and writers.
std::string hashFile(const std::filesystem::path& path, const CancellationFlag* cancel);

// hashFile of the file behind a handle opened for reading at its start; path names it in
// failures.
std::string hashOpenFile(void* file, const std::filesystem::path& path, const CancellationFlag* cancel);

// SHA-256 of bytes handed over in pieces of any size. add and finish are false when CNG fails.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    bool add(const void* data, std::size_t length);
    bool finish(std::uint8_t (&out)[32]);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One-shot digest. False when data is null with a non-zero length or CNG fails.
bool hashBytes(const void* data, std::size_t length, std::uint8_t (&out)[32]);

// Digest of a file opened for reading with read sharing only; never raises.
bool hashFileRaw(const std::filesystem::path& path, std::uint8_t (&out)[32]);

std::string digestToHex(const std::uint8_t (&digest)[32]);

// True when hex is exactly the 64-character lowercase text form of digest. Looks at every
// character whatever the first difference, so the time taken says nothing about the match.
bool digestMatchesHex(const std::uint8_t (&digest)[32], std::string_view hex);

// True only for a valid 256-byte RSA PKCS#1 v1.5 SHA-256 signature of message under the
// RSAPUBLICBLOB keyBlob. Never raises.
bool verifySignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                     const std::uint8_t* message, std::size_t messageLength,
                     const std::uint8_t* signature, std::size_t signatureLength);

// verifySignature of prefix immediately followed by message, without building that
// concatenation (a manifest may be 192 MiB).
bool verifyPrefixedSignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                             std::string_view prefix, std::string_view message,
                             const std::uint8_t* signature, std::size_t signatureLength);

} // namespace Zelto
