#include "CommandLine.h"
#include "Commands.h"
#include "FileIo.h"
#include "LauncherBuild.h"
#include "RsaKey.h"
#include "Sha256.h"
#include "SiteWriter.h"

#include <cstdio>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish launcher --exe FILE --build NUMBER --key PEM --site DIR

Signs a launcher build and publishes it below the launcher update URL (LauncherUpdateUrl), where
running launchers find it, download it, check it and replace themselves:
  current/manifest.txt                 the descriptor of the current build
  releases/NUMBER/manifest.sig         its signature ("ZELTO-LAUNCHER-V1\n" + descriptor)
  releases/NUMBER/manifest.txt         a copy of the descriptor (for verify)
  releases/NUMBER/ZeltoLauncher.exe    the executable

  --exe FILE       the new ZeltoLauncher.exe (any file name here; it is published under that name)
  --build NUMBER   its build number, 1 to 16 digits; must be higher than the build players run
  --key PEM        the release-signing private key (the same key that signs releases)
  --site DIR       the launcher site folder (created if missing)

Refused before anything is written: an executable that is not a PE image for x86 or x64, is
larger than 64 MiB, or does not carry its build marker "QOR_ZELTO_LAUNCHER_BUILD_<NUMBER>"
followed by a zero byte (launchers refuse such a build after downloading it). A published build
number never changes: publishing it again with the same executable only points
current/manifest.txt back at it; with another executable it is refused (launchers running that
build would report a reused build number). Launchers never move to a lower build.
)";

constexpr OptionSpec options[] = {{"exe", true}, {"build", true}, {"key", true}, {"site", true}};

std::uint64_t publishedBuild(const fs::path& site)
{
    const fs::path current = site / "current" / manifestFileName;
    if (!fs::is_regular_file(fs::symlink_status(current)))
        return 0;
    try {
        return parseLauncherDescriptorText(readWholeFile(current, 4096)).build;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

int runLauncher(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    const fs::path executable = line.required("exe");
    const std::string buildText = line.required("build");
    const auto build = parseDecimal(buildText);
    if (!build || *build == 0 || buildText.size() > 16)
        throw UsageError("--build must be a number of 1 to 16 digits, not 0");
    const fs::path siteFolder = line.required("site");
    const RsaKey key = RsaKey::loadPrivate(line.required("key"));

    if (fs::file_size(executable) > maxLauncherSize)
        throw std::runtime_error("The launcher executable must hold 1 byte to 64 MiB; launchers refuse anything larger.");
    const std::string image = readWholeFile(executable, maxLauncherSize);
    checkLauncherExecutable(image, *build);
    const Sha256Digest digest = Sha256::of(image);
    const std::string descriptor = composeLauncherDescriptor({*build, toHex(digest), image.size()});
    parseLauncherDescriptorText(descriptor);
    const Signature signature = key.sign({launcherSignaturePrefix, descriptor});

    SiteWriter site(siteFolder);
    const std::string releaseName = std::to_string(*build);
    site.refuseUnusableTarget(Layout::Releases, releaseName);
    const std::uint64_t previous = publishedBuild(siteFolder);
    writeNewFileDurably(site.staging() / launcherExecutableName, image);
    const bool created = site.publish(Layout::Releases, releaseName, descriptor,
                                      {reinterpret_cast<const char*>(signature.data()), signature.size()});
    std::printf("%s launcher build %s (%zu bytes, SHA-256 %s) as the current build of %s.\n",
                created ? "Published" : "Re-published the identical", releaseName.c_str(), image.size(),
                toHex(digest).c_str(), siteFolder.c_str());
    if (previous > *build)
        std::printf("Note: the site published build %llu before; launchers already on a higher build stay on it.\n",
                    static_cast<unsigned long long>(previous));
    return 0;
}

} // namespace Zelto::Publish
