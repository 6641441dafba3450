// Fuzzes checkLaunchTicket: the input is the launcher's clock (8 bytes, little-endian) and a
// ticket. A ticket is accepted exactly when its tag and deployment identity match, it was
// issued at most 30 s ahead of the clock, has not expired and lives at most 300 s, all worked
// out here in wider arithmetic, and the signature check, asked only then and only about bytes
// 0..259 and their signature, agrees.
#include "FuzzInvariants.h"

#include "launch/LaunchTicket.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Zelto::LaunchTicket;
namespace Layout = Zelto::TicketLayout;

constexpr std::array<std::uint8_t, 32> identity = {
    0x5a, 0x45, 0x4c, 0x54, 0x4f, 0x20, 0x64, 0x65, 0x70, 0x6c, 0x6f, 0x79, 0x6d, 0x65, 0x6e, 0x74,
    0x20, 0x69, 0x64, 0x65, 0x6e, 0x74, 0x69, 0x74, 0x79, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x21, 0x0a};

unsigned __int128 littleEndian(const std::uint8_t* bytes)
{
    unsigned __int128 value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

bool expectedClockWindow(unsigned __int128 issued, unsigned __int128 expires, unsigned __int128 now)
{
    return issued <= now + Zelto::ticketClockSkewSeconds && expires > now && expires > issued &&
           expires - issued <= Zelto::longestTicketLifetimeSeconds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    std::array<std::uint8_t, 8> clock{};
    std::memcpy(clock.data(), data, std::min(size, clock.size()));
    LaunchTicket ticket{};
    if (size > clock.size())
        std::memcpy(ticket.data(), data + clock.size(), std::min(size - clock.size(), ticket.size()));
    const auto now = static_cast<std::uint64_t>(littleEndian(clock.data()));

    bool asked = false;
    // A stand-in for the RSA check that depends on every byte it is shown.
    const auto signatureCheck = [&](std::span<const std::uint8_t> signedBytes, std::span<const std::uint8_t> signature) {
        Fuzz::require(!asked, "the signature is checked at most once");
        asked = true;
        Fuzz::require(signedBytes.data() == ticket.data() && signedBytes.size() == Layout::signedLength,
                      "the signature covers bytes 0..259");
        Fuzz::require(signature.data() == ticket.data() + Layout::signature && signature.size() == Layout::signatureLength,
                      "the signature is the last 256 bytes");
        std::uint8_t sum = 0;
        for (const auto byte : signedBytes)
            sum = static_cast<std::uint8_t>(sum + byte);
        for (const auto byte : signature)
            sum = static_cast<std::uint8_t>(sum ^ byte);
        return sum % 2 == 0;
    };
    const bool accepted = checkLaunchTicket(ticket, now, DeploymentIdentity(identity), signatureCheck);

    const bool tagged = std::equal(std::begin(launchTicketTag), std::end(launchTicketTag), ticket.begin(),
                                   [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    const bool ours = std::equal(identity.begin(), identity.end(), ticket.begin() + Layout::deploymentIdentity);
    const bool inTime = expectedClockWindow(littleEndian(ticket.data() + Layout::issuedAt),
                                            littleEndian(ticket.data() + Layout::expiresAt), now);
    Fuzz::require(asked == (tagged && ours && inTime), "the signature is checked exactly when all else holds");
    if (!asked)
        Fuzz::require(!accepted, "a ticket failing a rule is refused");
    return 0;
}
