#include "CommandLine.h"
#include "Commands.h"
#include "ProgressMeter.h"
#include "SiteVerifier.h"

#include <cstdio>

namespace Zelto::Publish {

namespace {

constexpr std::string_view help = R"(usage: zelto-publish verify --site DIR --key PUBLIC-KEY [--quiet]

Checks a published site folder as launchers will use it, and prints a summary:
  - a release site (current/manifest.txt with releases/<name>/, or a flat folder with
    manifest.txt): the launcher's parser accepts the manifest (paths, limits, bundle tiling),
    manifest.sig verifies with the key, and every file or bundle launchers will request exists
    with its size and SHA-256, and so does every file inside every bundle;
  - a launcher site (current/manifest.txt holding a launcher descriptor for x64 launchers,
    x86/current/manifest.txt for x86 launchers, or both): for each, the descriptor, its
    signature, and the executable's size, SHA-256, PE header, machine and build marker.

  --site DIR          the site folder as the web server serves it
  --key PUBLIC-KEY    the release-signing public key: PEM (public or private) or the .blob
  --quiet             print nothing but errors (the exit status tells the result)

While it hashes, a terminal on standard error shows the files and bytes done, the rate and the
time left.

Exits with status 1 at the first problem, naming the object and what is wrong with it.
)";

constexpr OptionSpec options[] = {{"site", true}, {"key", true}, {"quiet", false}};

} // namespace

int runVerify(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    const std::filesystem::path site = line.required("site");
    const RsaKey key = RsaKey::loadPublic(line.required("key"));
    const bool quiet = line.flag("quiet");
    ProgressMeter progress(ProgressMeter::modeFor(quiet));
    const std::string summary = verifySite(site, key, progress);
    progress.clear();
    if (!quiet)
        std::printf("%s\n", summary.c_str());
    return 0;
}

} // namespace Zelto::Publish
