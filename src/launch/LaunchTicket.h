#pragma once

#include "manifest/PublishedFormats.h" // launchTicketSize, launchTicketTag

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// The launch ticket that the admission endpoint signs for every game start, and the rules that
// decide whether one may be used. Portable: the signature check is handed in.
namespace Zelto {

using LaunchTicket = std::array<std::uint8_t, launchTicketSize>;

// Byte offsets of the ticket's fields; all integers are little-endian.
namespace TicketLayout {
inline constexpr std::size_t tag = 0;                // "ZELTO-LAUNCH-V1" and a zero byte
inline constexpr std::size_t issuedAt = 16;          // Unix seconds, 64-bit
inline constexpr std::size_t expiresAt = 24;         // Unix seconds, 64-bit
inline constexpr std::size_t deploymentIdentity = 68;
inline constexpr std::size_t releaseDigest = 100;    // SHA-256 of the served manifest
inline constexpr std::size_t executableDigest = 132;
inline constexpr std::size_t d3d9Digest = 164;
inline constexpr std::size_t modulesDigest = 196;
inline constexpr std::size_t signedLength = 260;     // the signature covers bytes 0..259
inline constexpr std::size_t signature = 260;
inline constexpr std::size_t signatureLength = 256;
inline constexpr std::size_t digestLength = 32;
} // namespace TicketLayout

// A ticket may be issued this far ahead of the launcher's clock, and live at most this long.
inline constexpr std::uint64_t ticketClockSkewSeconds = 30;
inline constexpr std::uint64_t longestTicketLifetimeSeconds = 300;

using DeploymentIdentity = std::span<const std::uint8_t, 32>;

// Whether signature (256 bytes) is the admission key's signature of signedBytes (260 bytes).
using TicketSignatureCheck =
    std::function<bool(std::span<const std::uint8_t> signedBytes, std::span<const std::uint8_t> signature)>;

// The tag, the deployment identity, the clock window at now (Unix seconds) and, only when all
// of those hold, the signature.
bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now, DeploymentIdentity identity,
                       const TicketSignatureCheck& signatureValid);

// One of the ticket's 32-byte digests (releaseDigest, executableDigest, d3d9Digest,
// modulesDigest).
std::span<const std::uint8_t, 32> ticketDigest(const LaunchTicket& ticket, std::size_t offset);

} // namespace Zelto
