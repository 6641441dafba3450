#include "Bundling.h"
#include "ChunkStore.h"
#include "ChunkedPayload.h"
#include "ClientFolder.h"
#include "CommandLine.h"
#include "Commands.h"
#include "FormatCompatibility.h"
#include "LauncherRules.h"
#include "ProgressMeter.h"
#include "PublishedReleases.h"
#include "ReleaseCost.h"
#include "ReleasePayload.h"
#include "RsaKey.h"
#include "SiteWriter.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish release --client DIR --version NAME --key PEM --site DIR
                            [--layout releases|flat] [--format 1|2|3] [--bundle-size SIZE]
                            [--chunk-threshold SIZE] [--launcher-site DIR] [--quiet]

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
                      releases/NAME/bundles/<bundle>    format 2 payload (and format 3's
                                                        small files)
                      releases/packs/<digest>.pack      format 3: packs of chunks, and
                      releases/packs/<digest>.chunks    the chunk lists of large files,
                                                        shared by every release
                    flat: one folder for one release, for BaseUrl=<site URL>/ and no
                    ReleaseBaseUrl: manifest.txt, manifest.sig, files/ or bundles/ (and
                    packs/). A flat site is never changed in place: publish each release into
                    a new folder.
  --format          2 (default): files packed into transport bundles; 1: one download per file;
                    3: like 2, but files of at least the chunk threshold are cut into chunks
                    stored in packs, so a player fetches only the chunks it lacks (launchers
                    read format 3 from build 2026121601 on: publish that launcher first)
  --bundle-size     the target bundle size for formats 2 and 3, 1M to 4G (default 32M)
  --chunk-threshold the size from which format 3 chunks a file, 64K to 1T (default 16M)
  --launcher-site   format 3: the launcher site whose current builds must read format 3
                    (default: the folder zelto-launcher beside the site folder); a warning
                    names each older build, whose players would see "Unsupported manifest
                    format." until the newer launcher is published
  --quiet           print nothing but errors and warnings

While it works, a terminal on standard error shows the files and bytes done, the rate and the
time left; redirected, standard error stays empty unless something fails. At the end it prints
what the release costs players to download, from the release the site served before (the
files that changed, and the bundles or files launchers will fetch for them, against the
release's full size) and for a new player, then its last line, "Published release NAME: ...".
"zelto-publish diff" prints the same for any two published releases.

A file published whole (format 1) or a bundle of 2 GiB or more draws a warning: launchers run
under Wine cannot download a response that large (Windows launchers can), and format 3 avoids it.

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

How large files are chunked (format 3): each file of at least the chunk threshold is cut where
its content says (the launcher cuts the same way; chunks of 16 KiB to 256 KiB, about 64 KiB on
average) and described by a chunk list. Chunks that no published format 3 release of the site
stores yet are written once, in file order, into new packs of up to 64 MiB; chunks the site
already stores, and a chunk repeated within the release, are not stored again. A launcher with
an older copy of the file fetches only the chunks its copy lacks, by byte ranges of the packs.
Packs and lists go into releases/packs/ before the release folder and the current manifest.
)";

constexpr OptionSpec options[] = {{"client", true}, {"version", true}, {"key", true}, {"site", true},
                                  {"layout", true}, {"format", true}, {"bundle-size", true},
                                  {"chunk-threshold", true}, {"launcher-site", true}, {"quiet", false}};

Layout layoutOption(const CommandLine& line)
{
    const std::string layout = line.optional("layout").value_or("releases");
    if (layout == "releases")
        return Layout::Releases;
    if (layout == "flat")
        return Layout::Flat;
    throw UsageError("--layout must be releases or flat");
}

// A byte count option that only some formats take: absent for the others (refused there if
// given), else the value given or the fallback, within the bounds.
struct ByteCountOption {
    std::string_view name;
    std::string_view formats; // e.g. "format 3"
    std::string_view fallback;
    std::string_view range;   // e.g. "64K to 1T"
    std::uint64_t minimum;
    std::uint64_t maximum;
};

std::optional<std::uint64_t> byteCountOption(const CommandLine& line, bool applies, const ByteCountOption& option)
{
    const auto text = line.optional(option.name);
    if (!applies) {
        if (text)
            throw UsageError("--" + std::string(option.name) + " applies to " + std::string(option.formats) + " only");
        return std::nullopt;
    }
    const auto size = parseByteCount(text.value_or(std::string(option.fallback)));
    if (!size || *size < option.minimum || *size > option.maximum)
        throw UsageError("--" + std::string(option.name) + " must be from " + std::string(option.range));
    return size;
}

constexpr ByteCountOption bundleSizeOption{"bundle-size", "formats 2 and 3", "32M", "1M to 4G", 1u << 20, 4ull << 30};
constexpr ByteCountOption chunkThresholdOption{"chunk-threshold", "format 3", "16M", "64K to 1T", 64u << 10, 1ull << 40};

// The launcher site to check before a format 3 release: given, or the default layout's folder
// beside the client site.
std::optional<std::filesystem::path> launcherSiteOption(const CommandLine& line, std::uint64_t format,
                                                        const std::filesystem::path& site)
{
    const auto given = line.optional("launcher-site");
    if (format != 3) {
        if (given)
            throw UsageError("--launcher-site applies to format 3 only");
        return std::nullopt;
    }
    if (given)
        return std::filesystem::path(*given);
    return std::filesystem::absolute(site).lexically_normal().parent_path() / "zelto-launcher";
}

void warn(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "zelto-publish release: warning: %s\n", warning.c_str());
}

// The files of at least the threshold, taken out of files; both keep path order.
std::vector<ClientFile> takeLargeFiles(std::vector<ClientFile>& files, std::uint64_t threshold)
{
    std::vector<ClientFile> large;
    std::vector<ClientFile> small;
    for (ClientFile& file : files)
        (file.size >= threshold ? large : small).push_back(std::move(file));
    files = std::move(small);
    return large;
}

// Cuts the large files and stores their new chunks. A file that needs more chunks than a list
// may hold goes back among the bundled files.
std::vector<ClientFile> chunkLargeFiles(std::vector<ClientFile> large, std::vector<ClientFile>& files,
                                        ChunkIndex& index, const std::filesystem::path& staging,
                                        ProgressMeter& progress, PackSummary& packs)
{
    std::vector<CutFile> cut = cutFiles(std::move(large), progress);
    std::vector<CutFile> kept;
    for (CutFile& file : cut) {
        if (file.chunks.size() <= maxFileChunks)
            kept.push_back(std::move(file));
        else
            files.push_back(std::move(file.file));
    }
    std::sort(files.begin(), files.end(), [](const ClientFile& a, const ClientFile& b) { return a.path < b.path; });
    packs = writeChunkedPayload(kept, index, staging, progress);
    std::vector<ClientFile> chunked;
    for (CutFile& file : kept)
        chunked.push_back(std::move(file.file));
    return chunked;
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

// The release the site serves before this one, when it is another readable release. Only its
// parsed form is kept: the manifest's text may be large.
std::optional<ReleaseManifest> releaseServedBefore(const fs::path& site, Layout layout, std::string_view version)
{
    if (layout != Layout::Releases)
        return std::nullopt;
    const auto current = currentManifestFile(site);
    if (!current)
        return std::nullopt;
    try {
        PublishedRelease previous = readPublishedRelease(*current);
        if (previous.release.version != version)
            return std::move(previous.release);
    } catch (const std::exception&) {
        // Whatever it is, the launcher could not have installed it: nobody is on it.
    }
    return std::nullopt;
}

void printCost(const ReleaseManifest& release, std::string_view manifest, const std::optional<ReleaseManifest>& previous,
               const ChunkListReader& lists)
{
    std::string report = costHeadline(release, manifest) + "\n";
    if (previous)
        report += costLine("players of release " + previous->version, release, costOfUpdate(&*previous, release, lists))
            + "\n";
    report += costLine("new players", release, costOfUpdate(nullptr, release, lists)) + "\n";
    std::fputs(report.c_str(), stdout);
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
    const std::uint64_t format = line.number("format", 1, 3, 2);
    const std::optional<std::uint64_t> bundleSize = byteCountOption(line, format != 1, bundleSizeOption);
    const std::optional<std::uint64_t> chunkThreshold = byteCountOption(line, format == 3, chunkThresholdOption);
    const std::optional<std::filesystem::path> launcherSite = launcherSiteOption(line, format, siteFolder);
    const RsaKey key = RsaKey::loadPrivate(line.required("key"));
    const bool quiet = line.flag("quiet");
    ProgressMeter progress(ProgressMeter::modeFor(quiet));

    if (const auto problem = releaseVersionProblem(version))
        throw std::runtime_error("Release version '" + version + "': " + *problem);
    if (isWithin(siteFolder, client) || isWithin(client, siteFolder))
        throw std::runtime_error("The site folder and the client folder must not contain each other.");
    std::vector<ClientFile> files = scanClientFolder(client);
    if (const auto problems = launcherPathProblems(files); !problems.empty())
        throw RefusalList("The launcher would refuse these client files; nothing was published:", problems);
    std::optional<std::vector<ClientFile>> chunked;
    if (chunkThreshold)
        chunked = takeLargeFiles(files, *chunkThreshold);
    std::vector<ClientFile>* chunkedFiles = chunked ? &*chunked : nullptr;
    std::optional<std::vector<PlannedBundle>> bundles;
    if (bundleSize)
        bundles = planBundles(files, *bundleSize);
    std::vector<PlannedBundle>* bundlePlan = bundles ? &*bundles : nullptr;
    fillPlaceholders(files, bundlePlan, chunkedFiles);
    if (const auto refusal = launcherManifestRefusal(composeManifest(version, files, bundlePlan, chunkedFiles)))
        throw std::runtime_error("The launcher would refuse this release; nothing was published: " + *refusal);

    SiteWriter site(siteFolder);
    site.refuseUnusableTarget(layout, version);
    refuseChunkStoreClash(siteFolder, layout, version, chunked.has_value());
    const std::optional<ReleaseManifest> previous = releaseServedBefore(siteFolder, layout, version);
    PackSummary packs;
    if (chunked) {
        ChunkIndex index = layout == Layout::Releases ? indexPublishedChunks(siteFolder) : ChunkIndex();
        const std::size_t bundledBefore = files.size();
        *chunked = chunkLargeFiles(std::move(*chunked), files, index, site.staging(), progress, packs);
        if (files.size() != bundledBefore)
            bundles = planBundles(files, *bundleSize);
    }
    if (!files.empty())
        buildPayload(files, bundlePlan, site.staging(), progress);
    const std::string manifest = composeManifest(version, files, bundlePlan, chunkedFiles);
    const ReleaseManifest release = parseAsLauncher(manifest);
    const Signature signature = key.sign({manifestSignaturePrefix, manifest});
    if (!key.verify({manifestSignaturePrefix, manifest}, signature))
        throw std::runtime_error("The new signature does not verify with the key's own public half.");
    progress.announce("Flushing the release to disk and publishing it");
    const bool created = site.publish(layout, version, manifest, asText(signature));
    progress.clear();
    warn(wineDownloadWarnings(files, bundlePlan));
    if (launcherSite)
        warn(chunkedFormatWarnings(*launcherSite));
    if (quiet)
        return 0;

    printCost(release, manifest, previous, storeListReader(storeFolder(siteFolder, layout)));
    std::uint64_t bytes = 0;
    for (const ClientFile& file : files)
        bytes += file.size;
    std::string chunking;
    if (chunked) {
        for (const ClientFile& file : *chunked)
            bytes += file.size;
        chunking = ", " + std::to_string(chunked->size()) + " chunked files, " + std::to_string(packs.newPacks)
            + " new packs of " + std::to_string(packs.newBytes) + " bytes";
    }
    const std::size_t fileCount = files.size() + (chunked ? chunked->size() : 0);
    if (created)
        std::printf("Published release %s: format %llu, %zu files, %zu bundles%s, %llu bytes, in %s.\n", version.c_str(),
                    static_cast<unsigned long long>(format), fileCount, bundles ? bundles->size() : 0,
                    chunking.c_str(), static_cast<unsigned long long>(bytes), siteFolder.c_str());
    else
        std::printf("Release %s was already published with identical content; the site serves it as the current "
                    "release.\n", version.c_str());
    return 0;
}

} // namespace Zelto::Publish
