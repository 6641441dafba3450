#include "FormatCompatibility.h"

#include "FileIo.h"
#include "LauncherBuild.h"

#include <stdexcept>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

const std::string consequence = "players of that build see \"Unsupported manifest format.\" until a launcher of build "
    + std::to_string(firstChunkedLauncherBuild) + " or newer is published: publish the launcher update first";

} // namespace

std::vector<std::string> chunkedFormatWarnings(const fs::path& launcherSite)
{
    std::vector<std::string> warnings;
    bool anyBuild = false;
    for (const LauncherMachine machine : {LauncherMachine::x64, LauncherMachine::x86}) {
        const fs::path descriptor = machineSiteFolder(launcherSite, machine) / "current" / manifestFileName;
        if (!fs::is_regular_file(fs::symlink_status(descriptor)))
            continue;
        anyBuild = true;
        std::uint64_t build = 0;
        try {
            build = parseLauncherDescriptorText(readWholeFile(descriptor, maxLauncherDescriptorSize)).build;
        } catch (const std::runtime_error& refusal) {
            warnings.push_back(descriptor.string() + " cannot be read (" + refusal.what() + "); if its launchers "
                               "predate build " + std::to_string(firstChunkedLauncherBuild) + ", " + consequence + ".");
            continue;
        }
        if (build < firstChunkedLauncherBuild)
            warnings.push_back("The launcher site " + launcherSite.string() + " publishes build " + std::to_string(build)
                               + " for " + std::string(machineName(machine)) + " launchers, which cannot read format 3: "
                               + consequence + ".");
    }
    if (!anyBuild)
        warnings.push_back("No launcher build is published in " + launcherSite.string() + " (give --launcher-site). "
                           "Launchers older than build " + std::to_string(firstChunkedLauncherBuild) + " see \"Unsupported "
                           "manifest format.\" for a format 3 release: publish a launcher of that build or newer first.");
    return warnings;
}

} // namespace Zelto::Publish
