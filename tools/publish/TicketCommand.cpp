#include "CommandLine.h"
#include "Commands.h"
#include "FileIo.h"
#include "LaunchTicket.h"
#include "SiteVerifier.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish ticket --key PEM --identity HEX
                           (--site DIR [--exe-name NAME] |
                            (--release-digest HEX | --release-manifest FILE)
                            (--exe-digest HEX | --exe FILE)
                            (--d3d9-digest HEX | --d3d9 FILE)
                            (--modules-digest HEX | --modules FILE))
                           [--lifetime SECONDS] [--issued-at UNIX-SECONDS]
                           [--issuer-data-1 HEX] [--issuer-data-2 HEX] --out FILE|-

Writes a 516-byte launch ticket signed with the admission private key, as the admission
endpoint (GET /zelto-admission/ticket.php on the deployment host, port 80) must answer it with
status 200. A launcher starts the game only with a fresh ticket whose digests match what it
verified locally.

  --key PEM                 the admission private key (not the release-signing key)
  --identity HEX            the deployment identity, 64 hex digits (ZELTO_DEPLOYMENT_IDENTITY)
  --site DIR                a site made by "zelto-publish release": the four digests are those
                            of its current release (the manifest's own SHA-256 and the records
                            of the game executable, d3d9.dll and QorModules.dll); fails when the
                            site has no current release or the release lacks one of the files
  --exe-name NAME           with --site: the game executable's name in the release (default
                            QORH.exe, the launcher's ClientExecutable)
  --release-digest HEX      SHA-256 of the current release manifest (current/manifest.txt), or
  --release-manifest FILE   that manifest, hashed here
  --exe-digest HEX | --exe FILE          the game executable (as the release lists it)
  --d3d9-digest HEX | --d3d9 FILE        the installation's d3d9.dll
  --modules-digest HEX | --modules FILE  the installation's QorModules.dll
  --lifetime SECONDS        1 to 300 (default 300); launchers refuse longer tickets
  --issued-at UNIX-SECONDS  default: now (launchers accept up to 30 s ahead of their clock)
  --issuer-data-1 HEX       up to 36 bytes for bytes 32..67 (zero-filled), passed to the game
  --issuer-data-2 HEX       up to 32 bytes for bytes 228..259 (zero-filled), passed to the game
  --out FILE|-              the ticket file, or - for standard output (for an endpoint script)
)";

constexpr OptionSpec options[] = {
    {"key", true}, {"identity", true}, {"release-digest", true}, {"release-manifest", true},
    {"exe-digest", true}, {"exe", true}, {"d3d9-digest", true}, {"d3d9", true},
    {"modules-digest", true}, {"modules", true}, {"lifetime", true}, {"issued-at", true},
    {"issuer-data-1", true}, {"issuer-data-2", true}, {"out", true}, {"site", true}, {"exe-name", true}};

constexpr std::string_view digestOptions[] = {"release-digest", "release-manifest", "exe-digest", "exe",
                                              "d3d9-digest", "d3d9", "modules-digest", "modules"};

template <std::size_t N>
std::array<std::uint8_t, N> hexOption(const CommandLine& line, std::string_view name, bool exact)
{
    std::array<std::uint8_t, N> bytes{};
    const std::string text = line.required(name);
    const std::size_t length = text.size() / 2;
    if (text.size() % 2 != 0 || length > N || (exact && length != N)
        || !fromHex(text, std::span(bytes).first(length)))
        throw UsageError("--" + std::string(name) + " must be " + (exact ? "exactly " : "at most ")
                         + std::to_string(2 * N) + " hex digits");
    return bytes;
}

// The digest given in hex, or the SHA-256 of the named file, hashed in blocks.
Sha256Digest digestOption(const CommandLine& line, std::string_view digestName, std::string_view fileName)
{
    if (line.oneOf(digestName, fileName) == digestName)
        return hexOption<32>(line, digestName, true);
    const fs::path file = line.required(fileName);
    const UniqueFd fd = openForReading(file);
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (const std::size_t got = readUpTo(fd.get(), buffer.data(), buffer.size(), file))
        hash.update(buffer.data(), got);
    return hash.finish();
}

// The digests a ticket must carry for the release a site currently publishes.
void takeDigestsFromSite(const CommandLine& line, TicketFields& fields)
{
    for (const auto name : digestOptions)
        if (line.optional(name))
            throw UsageError("--site takes every digest from the site; --" + std::string(name) + " cannot go with it");
    const CurrentManifest current = currentManifest(line.required("site"));
    setReleaseDigests(fields, readWholeFile(current.file, maxManifestSize),
                      line.optional("exe-name").value_or("QORH.exe"), current.file);
}

} // namespace

int runTicket(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    TicketFields fields;
    fields.deploymentIdentity = hexOption<32>(line, "identity", true);
    if (line.optional("site")) {
        takeDigestsFromSite(line, fields);
    } else {
        if (line.optional("exe-name"))
            throw UsageError("--exe-name goes with --site");
        fields.releaseDigest = digestOption(line, "release-digest", "release-manifest");
        fields.executableDigest = digestOption(line, "exe-digest", "exe");
        fields.d3d9Digest = digestOption(line, "d3d9-digest", "d3d9");
        fields.modulesDigest = digestOption(line, "modules-digest", "modules");
    }
    fields.lifetime = line.number("lifetime", 1, longestTicketLifetime, longestTicketLifetime);
    fields.issuedAt = line.number("issued-at", 0, UINT64_MAX - longestTicketLifetime,
                                  static_cast<std::uint64_t>(std::time(nullptr)));
    if (line.optional("issuer-data-1"))
        fields.issuerDataA = hexOption<36>(line, "issuer-data-1", false);
    if (line.optional("issuer-data-2"))
        fields.issuerDataB = hexOption<32>(line, "issuer-data-2", false);
    const std::string out = line.required("out");
    const RsaKey key = RsaKey::loadPrivate(line.required("key"));

    const LaunchTicket ticket = makeLaunchTicket(fields, key);
    const std::string_view bytes(reinterpret_cast<const char*>(ticket.data()), ticket.size());
    if (out == "-")
        writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), "standard output");
    else
        replaceFileDurably(out, bytes);
    return 0;
}

} // namespace Zelto::Publish
