#pragma once

#include "app/Progress.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// SHA-256 digests and RSA-2048 PKCS#1 v1.5 signatures through CNG (bcrypt). Windows only.
namespace Zelto {

using Digest = std::uint8_t[32];

// Text form: 64 lowercase hexadecimal characters. Fails with the user sentences of the
// hashing rules; a set cancellation flag (checked before every 128 KiB read) fails with
// cancelledMessage. cancel may be null.
std::string hashFile(const std::filesystem::path& path, const CancellationFlag* cancel);

bool hashBytes(const void* data, std::size_t length, std::uint8_t (&out)[32]);
bool hashFileRaw(const std::filesystem::path& path, std::uint8_t (&out)[32]);
std::string digestToHex(const std::uint8_t (&digest)[32]);
bool digestMatchesHex(const std::uint8_t (&digest)[32], std::string_view hex);
bool verifySignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                     const std::uint8_t* message, std::size_t messageLength,
                     const std::uint8_t* signature, std::size_t signatureLength);

} // namespace Zelto
