#include "update/InstallCleanup.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "launch/GameExecutable.h"
#include "launch/GameProcess.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallJournal.h"

#include <algorithm>
#include <stdexcept>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

// Files the old launcher kept in the client folder, in the order they are retired.
constexpr const char* obsoleteLauncherFiles[] = {
    "launcher.ini",         "qorhook.ini",
    "clientcfg.xml",        "launcher.log",
    "assets/reference-atlas.png", "assets/launcher-alpha.png",
};

bool releaseHasFile(const ReleaseManifest& release, std::string_view name)
{
    return std::ranges::any_of(release.files, [name](const ManifestEntry& file) {
        return equalsIgnoringAsciiCase(file.path, name);
    });
}

// A release that still ships the old launcher's settings still uses them; one that ships the
// game executables without them has moved to this launcher.
bool releaseSupersedesOldLauncher(const ReleaseManifest& release)
{
    if (releaseHasFile(release, "qorhook.ini") || releaseHasFile(release, "clientcfg.xml"))
        return false;
    return releaseHasFile(release, "QORH.exe") || releaseHasFile(release, "QORZelto.exe");
}

void removeEmptyAssetsFolder(const fs::path& clientFolder)
{
    const auto assets = clientFolder / L"assets";
    refuseReparsePoints(assets);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(assets, error)))
        return;
    const bool empty = fs::is_empty(assets, error);
    if (error)
        throw fs::filesystem_error("is_empty", assets, error);
    if (empty)
        removeChecked(assets);
}

} // namespace

void retireObsoleteLauncherFiles(const fs::path& clientFolder, const fs::path& cacheFolder,
                                 const ReleaseManifest& release)
{
    if (!releaseSupersedesOldLauncher(release))
        return;
    for (const char* name : obsoleteLauncherFiles) {
        const auto relative = relativePathFromManifest(name);
        const auto path = clientFolder / relative;
        refuseReparsePoints(path);
        if (!existsChecked(path))
            continue;
        if (!isRegularFileChecked(path))
            throw std::runtime_error("An obsolete launcher file conflicts with a directory. "
                                     "Preserve it and contact support.");
        moveFileDurable(path, cacheFolder / CacheEntry::retired / relative);
    }
    removeEmptyAssetsFolder(clientFolder);
}

void removeSupersededClientExecutable(const UpdateSettings& settings, const fs::path& clientFolder)
{
    if (!executableNameChanged(settings))
        return;
    const auto executable = clientFolder / relativePathFromManifest(settings.clientExecutable);
    if (findGameProcess(executable, true))
        return;
    refuseReparsePoints(executable);
    if (isRegularFileChecked(executable))
        removeChecked(executable);
}

} // namespace Zelto
