#include "Bundling.h"
#include "ClientFolder.h"
#include "CommandLine.h"
#include "Commands.h"
#include "LauncherRules.h"
#include "ReleasePayload.h"
#include "RsaKey.h"
#include "SiteWriter.h"

#include <cstdio>
#include <optional>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish release --client DIR --version NAME --key PEM --site DIR
                            [--layout releases|flat] [--format 1|2] [--bundle-size SIZE]

Signs the client folder DIR as release NAME and publishes it into the site folder, which any
static web server or CDN can serve. The launcher checks every byte of it.

  --client DIR      the client exactly as players must have it (every regular file is published;
                    symbolic links, devices and sockets are refused; empty folders are skipped)
  --version NAME    release name, 1 to 64 bytes, one path component (shown to players)
  --key PEM         the release-signing private key (its public half is built into the launcher)
  --site DIR        the site folder (created if missing)
  --layout          releases (default): immutable release folders, for
                      BaseUrl=<site URL>/current/  ReleaseBaseUrl=<site URL>/releases/
                      current/manifest.txt              the current release's manifest
                      releases/NAME/manifest.sig        its signature
                      releases/NAME/manifest.txt        a copy of the manifest (for verify)
                      releases/NAME/files/<path>        format 1 payload, or
                      releases/NAME/bundles/<bundle>    format 2 payload
                    flat: one folder for one release, for BaseUrl=<site URL>/ and no
                    ReleaseBaseUrl: manifest.txt, manifest.sig, files/ or bundles/. A flat site
                    is never changed in place: publish each release into a new folder.
  --format          2 (default): files packed into transport bundles; 1: one download per file
  --bundle-size     the target bundle size for format 2, 1M to 4G (default 32M)

Order of writing: everything is first built in a private staging folder; nothing is written at
all when the client folder holds anything the launcher would refuse (each offending path is
listed with the launcher's own sentence) or when the finished manifest would not pass the
launcher's parser. The payload and the signature are flushed and moved into place first, and
the manifest that points at them last, by rename, so a live server never serves a manifest
whose payload or signature is missing. A published release never changes: publishing NAME
again with identical content only points current/manifest.txt back at it (this is how to roll
back); with different content it is refused.

How files are assigned to bundles (format 2): files are taken in byte order of their paths and
cut into consecutive runs. A file of at least the bundle size travels alone. Otherwise each
file ends its bundle with a probability of (its size / bundle size), decided by a hash of its
path alone, so a bundle holds about the bundle size on average; a bundle is also ended before
a file that would take it past four times the bundle size (rare). Because a bundle's end
depends on its last file's own path and size and (but for that cap) not on the bytes before it,
a release that changes the content of a few files changes only the bundles that carry them, and
adding, removing or resizing a file moves at most the ends of its neighbours. Launchers download only bundles that
carry a changed file, and unchanged bundles keep their name and bytes from release to release
(a bundle's name is derived from its files' paths, sizes and digests), so caches and mirrors
keep them.
)";

constexpr OptionSpec options[] = {{"client", true}, {"version", true}, {"key", true}, {"site", true},
                                  {"layout", true}, {"format", true}, {"bundle-size", true}};

Layout layoutOption(const CommandLine& line)
{
    const std::string layout = line.optional("layout").value_or("releases");
    if (layout == "releases")
        return Layout::Releases;
    if (layout == "flat")
        return Layout::Flat;
    throw UsageError("--layout must be releases or flat");
}

std::optional<std::uint64_t> bundleSizeOption(const CommandLine& line, std::uint64_t format)
{
    const auto text = line.optional("bundle-size");
    if (format == 1) {
        if (text)
            throw UsageError("--bundle-size applies to format 2 only");
        return std::nullopt;
    }
    const auto size = parseByteCount(text.value_or("32M"));
    if (!size || *size < (1u << 20) || *size > (4ull << 30))
        throw UsageError("--bundle-size must be from 1M to 4G");
    return size;
}

bool isWithin(const fs::path& inner, const fs::path& outer)
{
    const auto relative = fs::weakly_canonical(inner).lexically_relative(fs::weakly_canonical(outer));
    return !relative.empty() && *relative.begin() != "..";
}

std::string_view asText(const Signature& signature)
{
    return {reinterpret_cast<const char*>(signature.data()), signature.size()};
}

} // namespace

int runRelease(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    const fs::path client = line.required("client");
    const std::string version = line.required("version");
    const fs::path siteFolder = line.required("site");
    const Layout layout = layoutOption(line);
    const std::uint64_t format = line.number("format", 1, 2, 2);
    const std::optional<std::uint64_t> bundleSize = bundleSizeOption(line, format);
    const RsaKey key = RsaKey::loadPrivate(line.required("key"));

    if (const auto problem = releaseVersionProblem(version))
        throw std::runtime_error("Release version '" + version + "': " + *problem);
    if (isWithin(siteFolder, client) || isWithin(client, siteFolder))
        throw std::runtime_error("The site folder and the client folder must not contain each other.");
    std::vector<ClientFile> files = scanClientFolder(client);
    if (const auto problems = launcherPathProblems(files); !problems.empty())
        throw RefusalList("The launcher would refuse these client files; nothing was published:", problems);
    std::optional<std::vector<PlannedBundle>> bundles;
    if (bundleSize)
        bundles = planBundles(files, *bundleSize);
    std::vector<PlannedBundle>* bundlePlan = bundles ? &*bundles : nullptr;
    fillPlaceholders(files, bundlePlan);
    if (const auto refusal = launcherManifestRefusal(composeManifest(version, files, bundlePlan)))
        throw std::runtime_error("The launcher would refuse this release; nothing was published: " + *refusal);

    SiteWriter site(siteFolder);
    site.refuseUnusableTarget(layout, version);
    buildPayload(files, bundlePlan, site.staging());
    const std::string manifest = composeManifest(version, files, bundlePlan);
    parseAsLauncher(manifest);
    const Signature signature = key.sign({manifestSignaturePrefix, manifest});
    if (!key.verify({manifestSignaturePrefix, manifest}, signature))
        throw std::runtime_error("The new signature does not verify with the key's own public half.");
    const bool created = site.publish(layout, version, manifest, asText(signature));

    std::uint64_t bytes = 0;
    for (const ClientFile& file : files)
        bytes += file.size;
    if (created)
        std::printf("Published release %s: format %llu, %zu files, %zu bundles, %llu bytes, in %s.\n", version.c_str(),
                    static_cast<unsigned long long>(format), files.size(), bundles ? bundles->size() : 0,
                    static_cast<unsigned long long>(bytes), siteFolder.c_str());
    else
        std::printf("Release %s was already published with identical content; the site serves it as the current "
                    "release.\n", version.c_str());
    return 0;
}

} // namespace Zelto::Publish
