#pragma once

#include "RsaKey.h"
#include "Sha256.h"
#include "manifest/PublishedFormats.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace Zelto::Publish {

inline constexpr std::size_t ticketLength = launchTicketSize;
inline constexpr std::size_t ticketSignedLength = 260;
inline constexpr std::uint64_t longestTicketLifetime = 300;
using LaunchTicket = std::array<std::uint8_t, ticketLength>;

struct TicketFields {
    std::uint64_t issuedAt = 0;                // Unix seconds
    std::uint64_t lifetime = 0;                // seconds, 1 to 300
    std::array<std::uint8_t, 36> issuerDataA{}; // bytes 32..67, passed to the game unchanged
    std::array<std::uint8_t, 32> deploymentIdentity{};
    Sha256Digest releaseDigest{};              // SHA-256 of the current manifest
    Sha256Digest executableDigest{};
    Sha256Digest d3d9Digest{};
    Sha256Digest modulesDigest{};
    std::array<std::uint8_t, 32> issuerDataB{}; // bytes 228..259
};

// The 516-byte ticket: tag "ZELTO-LAUNCH-V1\0", issued-at and expires-at (little-endian 64-bit),
// issuer data, identity, the four digests, issuer data, then the RSA-2048 PKCS#1 v1.5 SHA-256
// signature over bytes 0..259.
LaunchTicket makeLaunchTicket(const TicketFields& fields, const RsaKey& admissionKey);

// Sets the four digests of a release: the SHA-256 of its manifest, exactly the bytes served as
// manifestFile, and the manifest's records of the game executable, d3d9.dll and QorModules.dll.
// Fails, naming manifestFile, when launchers would refuse the manifest or a record is missing.
void setReleaseDigests(TicketFields& fields, std::string_view manifest, std::string_view executableName,
                       const std::filesystem::path& manifestFile);

} // namespace Zelto::Publish
