#include "ChunkStore.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PublishedReleases.h"
#include "ReleaseCost.h"

#include <cstdio>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish diff --site DIR [--from NAME] [--to NAME] [--list]

Prints what a published release costs players to download, read from the site's manifests
alone: for players on another release, the files that changed, were added or were dropped, and
the bundles (format 2) or files (format 1) their launchers will fetch with their total size,
against the release's full size; and the same for a new player, who fetches everything.
Launchers leave dropped files where they are; the manifest itself is fetched at every check.

  --site DIR    a site published with the releases layout (releases/NAME/manifest.txt); a
                flat site holds one release and shows its new-player cost only
  --to NAME     the release players move to (default: the site's current release)
  --from NAME   the release players are on (default: every other published release, one line
                each, in natural order of their names)
  --list        below the line of each release, every changed ("changed"), added ("new") and
                dropped ("dropped") file, and every object fetched ("fetch", its path below
                releases/NAME/ with its size); a new player fetches every one
)";

constexpr OptionSpec options[] = {{"site", true}, {"from", true}, {"to", true}, {"list", false}};

fs::path releaseManifestFile(const fs::path& site, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::runtime_error("'" + name + "' is not a release name.");
    return site / "releases" / name / "manifest.txt";
}

} // namespace

int runDiff(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    const fs::path site = line.required("site");
    const auto from = line.optional("from");
    const auto to = line.optional("to");
    const bool list = line.flag("list");

    const auto current = currentManifestFile(site);
    if (!to && !current)
        throw std::runtime_error(site.string() + " holds neither current/manifest.txt nor manifest.txt.");
    const PublishedRelease target = readPublishedRelease(to ? releaseManifestFile(site, *to) : *current);
    const ReleaseManifest& release = target.release;

    const bool flat = !to && *current == site / manifestFileName;
    const ChunkListReader lists = storeListReader(storeFolder(site, flat ? Layout::Flat : Layout::Releases));
    std::string report = costHeadline(release, target.manifest) + "\n";
    const auto addLine = [&](const std::string& who, const ReleaseCost& cost) {
        report += costLine(who, release, cost) + "\n";
        if (list && !cost.newPlayer)
            report += costListing(cost);
    };
    std::vector<std::string> sources;
    if (from)
        sources.push_back(*from);
    else
        for (const std::string& name : publishedReleaseNames(site))
            if (name != release.version)
                sources.push_back(name);
    for (const std::string& name : sources) {
        const PublishedRelease installed = readPublishedRelease(releaseManifestFile(site, name));
        addLine("players of release " + installed.release.version, costOfUpdate(&installed.release, release, lists));
    }
    addLine("new players", costOfUpdate(nullptr, release, lists));
    std::fputs(report.c_str(), stdout);
    return 0;
}

} // namespace Zelto::Publish
