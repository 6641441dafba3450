#include "LaunchTicket.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zelto::Publish {

namespace {

template <std::size_t N>
void put(LaunchTicket& ticket, std::size_t offset, const std::array<std::uint8_t, N>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), ticket.begin() + static_cast<std::ptrdiff_t>(offset));
}

void putLe64(LaunchTicket& ticket, std::size_t offset, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        ticket[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

LaunchTicket makeLaunchTicket(const TicketFields& fields, const RsaKey& admissionKey)
{
    if (fields.lifetime == 0 || fields.lifetime > longestTicketLifetime)
        throw std::runtime_error("A launch ticket lives 1 to 300 seconds.");
    if (fields.issuedAt > UINT64_MAX - fields.lifetime)
        throw std::runtime_error("The ticket's issue time is out of range.");
    LaunchTicket ticket{};
    std::memcpy(ticket.data(), launchTicketTag, sizeof launchTicketTag);
    putLe64(ticket, 16, fields.issuedAt);
    putLe64(ticket, 24, fields.issuedAt + fields.lifetime);
    put(ticket, 32, fields.issuerDataA);
    put(ticket, 68, fields.deploymentIdentity);
    put(ticket, 100, fields.releaseDigest);
    put(ticket, 132, fields.executableDigest);
    put(ticket, 164, fields.d3d9Digest);
    put(ticket, 196, fields.modulesDigest);
    put(ticket, 228, fields.issuerDataB);
    const Signature signature = admissionKey.sign(
        {std::string_view(reinterpret_cast<const char*>(ticket.data()), ticketSignedLength)});
    std::copy(signature.begin(), signature.end(), ticket.begin() + ticketSignedLength);
    return ticket;
}

} // namespace Zelto::Publish
