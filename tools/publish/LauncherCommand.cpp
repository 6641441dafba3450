#include "CommandLine.h"
#include "Commands.h"
#include "FileIo.h"
#include "LauncherBuild.h"
#include "Parallel.h"
#include "ProgressMeter.h"
#include "RsaKey.h"
#include "Sha256.h"
#include "SiteWriter.h"

#include <cstdio>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view help = R"(usage: zelto-publish launcher --exe FILE --build NUMBER --key PEM --site DIR [--quiet]

Signs a launcher build and publishes it below the launcher update URL (LauncherUpdateUrl), where
running launchers find it, download it, check it and replace themselves. Each machine has a
folder of its own, chosen from the executable's PE header: x64 builds at the top of the site
(where launchers have always looked), x86 builds in x86/. A launcher reads only its own
machine's folder, so a 32-bit launcher is only ever offered x86 builds and a 64-bit launcher
x64 builds. Publish the x64 and the x86 build of a version into the same site, one run each:
  [x86/]current/manifest.txt                 the descriptor of the current build
  [x86/]releases/NUMBER/manifest.sig         its signature ("ZELTO-LAUNCHER-V1\n" + descriptor)
  [x86/]releases/NUMBER/manifest.txt         a copy of the descriptor (for verify)
  [x86/]releases/NUMBER/ZeltoLauncher.exe    the executable

  --exe FILE       the new ZeltoLauncher.exe (any file name here; it is published under that name)
  --build NUMBER   its build number, 1 to 16 digits; must be higher than the build players run
  --key PEM        the release-signing private key (the same key that signs releases)
  --site DIR       the launcher site folder (created if missing); the same folder for both machines
  --quiet          print nothing but errors

Refused before anything is written: an executable that is not a PE image for x86 or x64, is
larger than 64 MiB, or does not carry its build marker "QOR_ZELTO_LAUNCHER_BUILD_<NUMBER>"
followed by a zero byte (launchers refuse such a build after downloading it). A published build
number never changes within a machine's folder: publishing it again with the same executable
only points current/manifest.txt back at it; with another executable it is refused (launchers
running that build would report a reused build number). The x64 and x86 builds of one version
share its number. Launchers never move to a lower build.
)";

constexpr OptionSpec options[] = {{"exe", true}, {"build", true}, {"key", true}, {"site", true}, {"quiet", false}};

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

// Writes and flushes the executable block by block, so a terminal sees it move.
void writeExecutable(const fs::path& path, std::string_view image, ProgressMeter& progress)
{
    progress.begin("Writing the launcher build", 1, image.size());
    const UniqueFd fd = createNewFile(path);
    for (std::size_t done = 0; done < image.size(); done += streamBlock) {
        const std::size_t length = std::min(streamBlock, image.size() - done);
        writeAll(fd.get(), image.data() + done, length, path);
        progress.addBytes(length);
    }
    progress.announce("Flushing the launcher build to disk and publishing it");
    syncFile(fd.get(), path);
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
    const bool quiet = line.flag("quiet");
    ProgressMeter progress(ProgressMeter::modeFor(quiet));

    if (fs::file_size(executable) > maxLauncherSize)
        throw std::runtime_error("The launcher executable must hold 1 byte to 64 MiB; launchers refuse anything larger.");
    const std::string image = readWholeFile(executable, maxLauncherSize);
    const LauncherMachine machine = checkLauncherExecutable(image, *build);
    const Sha256Digest digest = Sha256::of(image);
    const std::string descriptor = composeLauncherDescriptor({*build, toHex(digest), image.size()});
    parseLauncherDescriptorText(descriptor);
    const Signature signature = key.sign({launcherSignaturePrefix, descriptor});

    const fs::path machineFolder = machineSiteFolder(siteFolder, machine);
    SiteWriter site(machineFolder);
    const std::string releaseName = std::to_string(*build);
    site.refuseUnusableTarget(Layout::Releases, releaseName);
    const std::uint64_t previous = publishedBuild(machineFolder);
    writeExecutable(site.staging() / launcherExecutableName, image, progress);
    const bool created = site.publish(Layout::Releases, releaseName, descriptor,
                                      {reinterpret_cast<const char*>(signature.data()), signature.size()});
    progress.clear();
    if (quiet)
        return 0;
    const std::string machineText(machineName(machine));
    std::printf("%s launcher build %s for %s (%zu bytes, SHA-256 %s) as the current %s build of %s.\n",
                created ? "Published" : "Re-published the identical", releaseName.c_str(), machineText.c_str(),
                image.size(), toHex(digest).c_str(), machineText.c_str(), siteFolder.c_str());
    if (previous > *build)
        std::printf("Note: the site published %s build %llu before; launchers already on a higher build stay on it.\n",
                    machineText.c_str(), static_cast<unsigned long long>(previous));
    return 0;
}

} // namespace Zelto::Publish
