#include "update/InstallCleanup.h"

#include "base/AsciiCase.h"
#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/NormalPath.h"
#include "base/TextEncoding.h"
#include "base/UserError.h"
#include "launch/GameProcess.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallJournal.h"

#include <algorithm>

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

// An earlier retired copy stays: a later one is kept beside it as "name (2).ext", ...
fs::path freeRetiredPath(const fs::path& wanted)
{
    auto candidate = wanted;
    for (int copy = 2; existsChecked(candidate); ++copy) {
        candidate = wanted;
        candidate.replace_filename(wanted.stem().native() + L" (" + std::to_wstring(copy) + L")" +
                                   wanted.extension().native());
    }
    return candidate;
}

void removeEmptyAssetsFolder(const fs::path& clientFolder)
{
    const auto assets = clientFolder / L"assets";
    refuseReparsePoints(assets);
    if (isFolderChecked(assets) && folderEntriesChecked(assets).empty())
        removeChecked(assets);
}

} // namespace

void retireObsoleteLauncherFiles(const fs::path& clientFolder, const fs::path& cacheFolder,
                                 const ReleaseManifest& release, const std::vector<fs::path>& liveFiles)
{
    if (!releaseSupersedesOldLauncher(release))
        return;
    for (const char* name : obsoleteLauncherFiles) {
        // What the release ships is its own now, and the running launcher still uses its files.
        if (releaseHasFile(release, name))
            continue;
        const auto relative = relativePathFromManifest(name);
        const auto path = clientFolder / relative;
        if (std::ranges::any_of(liveFiles, [&](const fs::path& live) { return sameNormalPath(live, path); }))
            continue;
        refuseReparsePoints(path);
        if (!existsChecked(path))
            continue;
        if (!isRegularFileChecked(path))
            fail("An obsolete launcher file conflicts with a directory. Preserve it and contact support.",
                 {.path = path});
        moveFileDurable(path, freeRetiredPath(cacheFolder / CacheEntry::retired / relative));
    }
    removeEmptyAssetsFolder(clientFolder);
}

std::vector<fs::path> liveLauncherFiles(const UpdateSettings& settings)
{
    if (settings.configurationFile.empty())
        return {};
    const fs::path configuration = settings.configurationFile;
    return {configuration, configuration.parent_path() / L"launcher.log"};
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
