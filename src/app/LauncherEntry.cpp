#include "app/LauncherEntry.h"

#include "app/CommandLine.h"
#include "app/InstanceLock.h"
#include "app/StartupFailure.h"
#include "base/CheckedFileOps.h"
#include "base/LauncherLog.h"
#include "base/LongPathRecorder.h"
#include "base/NormalPath.h"
#include "base/SystemLibraries.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "config/LauncherConfiguration.h"
#include "selfupdate/LauncherReplacement.h"
#include "selfupdate/LauncherStartReport.h"
#include "selfupdate/ReplacementFaultPoint.h"
#include "ui/MainWindow.h"
#include "update/UpdateWorkflow.h"
#include "update/UpdaterCache.h"

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

namespace Zelto {
namespace {

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUnrecognisedArgument = 2;

constexpr char missingConfigurationMessage[] = "The explicitly selected launcher configuration does not exist.";
constexpr char unexpectedFailureMessage[] = "The launcher stopped because of an unexpected error.";

std::filesystem::path launcherFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

std::optional<std::vector<std::wstring>> splitCommandLine()
{
    int count = 0;
    const UniqueLocalMemory arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!arguments)
        return std::nullopt;
    const auto* const* argv = static_cast<wchar_t**>(arguments.get());
    return std::vector<std::wstring>(argv, argv + count);
}

std::filesystem::path absoluteOrEmpty(const std::optional<std::wstring>& path)
{
    return path ? absoluteNormalPath(*path) : std::filesystem::path();
}

void requireConfigurationFile(const std::filesystem::path& configPath)
{
    // A link to a file names that file, as the reading does.
    if (!existsChecked(configPath) || isFolderChecked(configPath))
        fail(missingConfigurationMessage);
}

// Beside the configuration file when one was named, else in the updater cache of the
// launcher's own folder. Empty when even that cannot be found: the failure is then only shown.
std::filesystem::path logFolderFor(const std::filesystem::path& configPath,
                                   const std::filesystem::path& launcherFolder)
{
    if (!configPath.empty())
        return configPath.parent_path();
    try {
        return updaterCacheFor(launcherFolder);
    } catch (...) {
        return {};
    }
}

void runHeadlessUpdate(const std::filesystem::path& configPath, const std::wstring& installationFolder)
{
    const CancellationFlag neverCancelled{false};
    runClientUpdate(readUpdateSettings(configPath, installationFolder, LauncherUpdateUrl::Skip),
                    neverCancelled, [](const Progress&) {});
}

int runWindowOrHeadless(HINSTANCE instance, const StartOptions& options,
                        const std::filesystem::path& launcherFolder)
{
    std::filesystem::path configPath;
    // Declared outside the try block: a failing launcher keeps the folder locked until its
    // message box is dismissed, so a second launcher cannot start in the meantime.
    std::optional<InstanceLock> lock;
    try {
        configPath = absoluteOrEmpty(options.configPath);
        const std::filesystem::path screenshotPath = absoluteOrEmpty(options.screenshotPath);
        // Before anything reads the configuration: an interrupted launcher replacement may
        // have left this very executable half-swapped.
        if (const auto setAside = recoverLauncherUpdate(absoluteNormalPath(launcherFolder)))
            appendToLauncherLog(*setAside, logFolderFor(configPath, launcherFolder));
        atReplacementStep(ReplacementStep::StartupRecovered);
        if (!configPath.empty())
            requireConfigurationFile(configPath);

        const std::filesystem::path baseFolder = configPath.empty() ? launcherFolder : configPath.parent_path();
        const std::wstring installationFolder = resolveInstallationFolder(configPath, baseFolder);
        lock.emplace(installationFolder);
        // A helper that has just replaced this launcher waits for this before it lets the old one go.
        reportLauncherStarted(absoluteNormalPath(launcherFolder));
        atReplacementStep(ReplacementStep::StartupReported);

        int result = exitSuccess;
        if (options.headless)
            runHeadlessUpdate(configPath, installationFolder);
        else
            result = runLauncherWindow(instance, configPath, screenshotPath);
        lock.reset();
        return result;
    } catch (const std::exception& error) {
        reportStartupFailure(error.what(), logFolderFor(configPath, launcherFolder), options.headless);
    } catch (...) {
        reportStartupFailure(unexpectedFailureMessage, logFolderFor(configPath, launcherFolder), options.headless);
    }
    return exitFailure;
}

} // namespace

int runLauncher(HINSTANCE instance)
{
    loadLibrariesFromSystemFolderOnly();
#ifdef ZELTO_RECORD_LONG_PATHS
    startRecordingLongPathsWithoutExtendedForm();
#endif
    SetProcessDPIAware();
    const std::filesystem::path ownFolder = launcherFolder();
    const auto arguments = splitCommandLine();
    if (!arguments)
        return exitFailure;

    const ParsedCommandLine commandLine = parseCommandLine(*arguments);
    if (const auto* replacement = std::get_if<ReplacementRequest>(&commandLine))
        return applyLauncherUpdate(replacement->handleText);
    if (std::holds_alternative<UnrecognisedArgument>(commandLine))
        return exitUnrecognisedArgument;
    return runWindowOrHeadless(instance, std::get<StartOptions>(commandLine), ownFolder);
}

} // namespace Zelto
