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

std::vector<std::string> wineDownloadWarnings(const std::vector<ClientFile>& files,
                                              const std::vector<PlannedBundle>* bundles)
{
    const auto warning = [](const std::string& object, std::uint64_t size) {
        return object + " is " + std::to_string(size) + " bytes, one download of 2 GiB or more: launchers run under "
            "Wine cannot fetch it (Wine's WinHTTP ends such a response one byte short), so they cannot install this "
            "release; launchers on Windows are not affected. Format 3 fetches large files in ranges of at most 32 MiB.";
    };
    std::vector<std::string> warnings;
    if (bundles == nullptr) {
        for (const ClientFile& file : files)
            if (file.size >= wineDownloadLimit)
                warnings.push_back(warning("files/" + file.path, file.size));
        return warnings;
    }
    for (const PlannedBundle& bundle : *bundles)
        if (bundle.size >= wineDownloadLimit)
            warnings.push_back(warning("bundles/" + bundle.name + " (" + files[bundle.first].path
                                           + (bundle.count > 1 ? " and others)" : ")"),
                                       bundle.size));
    return warnings;
}

} // namespace Zelto::Publish
