#include "LaunchTicket.h"
#include "LauncherRules.h"
#include "base/AsciiCase.h"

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

Sha256Digest digestOfRecord(const ReleaseManifest& release, std::string_view name,
                            const std::filesystem::path& manifestFile)
{
    const auto record = std::ranges::find_if(
        release.files, [name](const ManifestEntry& file) { return equalsIgnoringAsciiCase(file.path, name); });
    if (record == release.files.end())
        throw std::runtime_error(manifestFile.string() + ": the current release lists no " + std::string(name));
    Sha256Digest digest{};
    fromHex(record->sha256.view(), digest);
    return digest;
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

void setReleaseDigests(TicketFields& fields, std::string_view manifest, std::string_view executableName,
                       const std::filesystem::path& manifestFile)
{
    ReleaseManifest release;
    try {
        release = parseAsLauncher(manifest);
    } catch (const std::runtime_error& refusal) {
        throw std::runtime_error(manifestFile.string() + ": launchers refuse it: " + refusal.what());
    }
    fields.releaseDigest = Sha256::of(manifest);
    fields.executableDigest = digestOfRecord(release, executableName, manifestFile);
    fields.d3d9Digest = digestOfRecord(release, "d3d9.dll", manifestFile);
    fields.modulesDigest = digestOfRecord(release, "QorModules.dll", manifestFile);
}

} // namespace Zelto::Publish
