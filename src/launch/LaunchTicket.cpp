#include "launch/LaunchTicket.h"

#include <algorithm>
#include <iterator>

namespace Zelto {

namespace {

std::uint64_t readLe64(const LaunchTicket& ticket, std::size_t offset)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= std::uint64_t(ticket[offset + i]) << (8 * i);
    return value;
}

bool clockWindowHolds(std::uint64_t issuedAt, std::uint64_t expiresAt, std::uint64_t now)
{
    // Written so that no sum or difference can wrap: now + 30 may exceed 64 bits.
    const bool issuedInTime = issuedAt <= now || issuedAt - now <= ticketClockSkewSeconds;
    return issuedInTime && expiresAt > now && expiresAt > issuedAt &&
           expiresAt - issuedAt <= longestTicketLifetimeSeconds;
}

} // namespace

bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now, DeploymentIdentity identity,
                       const TicketSignatureCheck& signatureValid)
{
    using namespace TicketLayout;
    if (!std::equal(std::begin(launchTicketTag), std::end(launchTicketTag), ticket.begin() + tag,
                    [](char expected, std::uint8_t actual) { return std::uint8_t(expected) == actual; }))
        return false;
    if (!std::equal(identity.begin(), identity.end(), ticket.begin() + deploymentIdentity))
        return false;
    if (!clockWindowHolds(readLe64(ticket, issuedAt), readLe64(ticket, expiresAt), now))
        return false;
    const std::span<const std::uint8_t> bytes(ticket);
    return signatureValid(bytes.first(signedLength), bytes.subspan(signature, signatureLength));
}

std::span<const std::uint8_t, 32> ticketDigest(const LaunchTicket& ticket, std::size_t offset)
{
    return std::span<const std::uint8_t>(ticket).subspan(offset).first<32>();
}

} // namespace Zelto
