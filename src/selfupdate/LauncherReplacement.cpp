#include "selfupdate/LauncherReplacement.h"

#include "base/CheckedFileOps.h"
#include "base/CommandLineText.h"
#include "base/FileSystemSafety.h"
#include "base/LauncherLog.h"
#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "launch/GameProcess.h"
#include "selfupdate/LauncherStartReport.h"
#include "selfupdate/LauncherUpdateFiles.h"
#include "selfupdate/ReplacementContext.h"
#include "selfupdate/ReplacementFaultPoint.h"
#include "selfupdate/RunningLauncherBuild.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

constexpr DWORD acknowledgeWaitMs = 15'000;
constexpr DWORD parentExitWaitMs = 30'000;
constexpr int swapAttempts = 20;
constexpr DWORD swapRetryMs = 250;
constexpr int retireAttempts = 20;
constexpr DWORD retireRetryMs = 100;
// From the start of the new launcher to its report: a process start, the start-up recovery
// (which hashes the launcher) and the instance lock, with room for a slow disk and a scanner
// looking at a new executable.
constexpr DWORD startReportWaitMs = 60'000;
constexpr DWORD launcherEndWaitMs = 10'000;

constexpr char helperStartMessage[] = "Cannot start the launcher replacement helper.";
constexpr char unrecoverableMessage[] = "Cannot recover the launcher. Preserve the update cache.";
constexpr char notStartedMessage[] = "The updated launcher did not start on this computer, so the previous launcher "
                                     "was restored. Contact the administrator if this happens again.";
constexpr char restartFailedMessage[] = "The launcher could not be started again. Please open it again.";
constexpr char notRestoredMessage[] = "The updated launcher did not start on this computer, and the previous launcher "
                                      "could not be restored. Download the launcher again.";
constexpr char setAsideNote[] = "The unfinished launcher update was set aside.";

// Each path the replacement touches passes the link guard right before its operation.
fs::path guarded(const fs::path& path)
{
    refuseReparsePoints(path);
    return path;
}

bool moveWriteThrough(const fs::path& source, const fs::path& destination, DWORD extraFlags)
{
    return MoveFileExW(fileSystemPath(guarded(source)).c_str(), fileSystemPath(guarded(destination)).c_str(),
                       MOVEFILE_WRITE_THROUGH | extraFlags) != 0;
}

bool isRegularFileWithDigest(const fs::path& path, const std::string& digest)
{
    return isRegularFileChecked(path) && digestOrEmpty(path) == digest;
}

// previous.exe is the verified old launcher; it reaches the live name through the stage file
// on L's drive so that the live name only ever appears complete.
bool stagePreviousLauncher(const LauncherUpdatePaths& paths, const LauncherJournal& journal)
{
    const fs::path stage = paths.destinationStage(journal.identifier);
    return isRegularFileWithDigest(paths.previous(), journal.oldDigest)
        && CopyFileW(fileSystemPath(guarded(paths.previous())).c_str(), fileSystemPath(guarded(stage)).c_str(), FALSE)
        && digestOrEmpty(stage) == journal.oldDigest;
}

bool restoreFromPrevious(const LauncherUpdatePaths& paths, const LauncherJournal& journal, DWORD moveFlags)
{
    return stagePreviousLauncher(paths, journal)
        && moveWriteThrough(paths.destinationStage(journal.identifier), paths.live, moveFlags);
}

// One write-through rename of a complete file on L's drive over the live launcher: the live name
// names the old file or the new one at every instant, never nothing. Windows refuses it while the
// live launcher still runs or a scanner holds it, so it is tried for a while. Over a read-only file
// it refuses it for good, and a launcher unpacked from an archive may be one: the launcher given up
// here loses that attribute first (previous.exe already holds the old one).
bool replaceLiveLauncher(const fs::path& source, const fs::path& live)
{
    clearReadOnly(guarded(live));
    for (int attempt = 1;; ++attempt) {
        if (moveWriteThrough(source, live, MOVEFILE_REPLACE_EXISTING))
            return true;
        if (attempt == swapAttempts)
            return false;
        Sleep(swapRetryMs);
    }
}

// The staged descriptor is the only signed word that the live launcher is the new build. The
// sentence that keeps it from confirming, if any.
std::optional<std::string> unconfirmedNewLauncher(const LauncherUpdatePaths& paths, const LauncherJournal& journal)
{
    LauncherDescriptor descriptor;
    try {
        descriptor = readStagedDescriptor(paths.updateFolder(journal.identifier));
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    if (descriptor.digest != journal.newDigest)
        return "The launcher recovery descriptor changed.";
    verifyLauncherExecutable(paths.live, descriptor);
    return std::nullopt;
}

// A journal that the files at hand can neither complete nor roll back would stop every start:
// it moves aside (kept for a look) and the launcher that is in place starts.
std::string setJournalAside(const LauncherUpdatePaths& paths, std::string_view cause)
{
    if (!moveWriteThrough(paths.journal(), paths.setAsideJournal(), MOVEFILE_REPLACE_EXISTING))
        failWithLastError(cause, paths.journal());
    pruneUpdateFolders(paths);
    return std::string(cause) + " " + setAsideNote;
}

HANDLE handleFromValue(std::uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

std::uint32_t handleValue(const UniqueHandle& handle)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle.get()));
}

bool sameFileName(const fs::path& a, const fs::path& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::optional<fs::path> processImagePath(HANDLE process)
{
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &length))
        return std::nullopt;
    image.resize(length);
    return absoluteNormalPath(image);
}

class ProcThreadAttributeList {
public:
    explicit ProcThreadAttributeList(std::span<HANDLE> inherited)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(get(), 1, 0, &size))
            failWithLastError(helperStartMessage);
        initialized_ = true;
        if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size_bytes(), nullptr, nullptr))
            failWithLastError(helperStartMessage);
    }
    ProcThreadAttributeList(const ProcThreadAttributeList&) = delete;
    ProcThreadAttributeList& operator=(const ProcThreadAttributeList&) = delete;
    ~ProcThreadAttributeList()
    {
        if (initialized_)
            DeleteProcThreadAttributeList(get());
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
};

// One run of the helper: what it has learnt so far decides what its failure path may do.
class ReplacementRun {
public:
    void apply(std::wstring_view handleText);
    int giveUp(const char* sentence) noexcept;

private:
    void readContext(std::wstring_view handleText);
    void requireParentOwns(const fs::path& liveExecutable) const;
    void checkStagedUpdate();
    void waitForParent();
    void stageOnDestinationDrive();
    void swap();
    void startUpdatedLauncher();
    bool restoreOldLauncher() noexcept;
    void restartOldLauncher() noexcept;
    fs::path logFolder() const;

    ReplacementContext context_;
    UniqueHandle parent_;
    UniqueHandle acknowledge_;
    std::optional<LauncherUpdatePaths> paths_;
    std::optional<UpdateMutex> mutex_;
    LauncherJournal journal_;
    LauncherDescriptor descriptor_;
    bool parentEnded_ = false;
    bool updatedLauncherStarting_ = false;
};

void ReplacementRun::readContext(std::wstring_view handleText)
{
    const auto value = parseHandleText(handleText);
    if (!value || *value > UINTPTR_MAX)
        fail("Invalid launcher update handle.");
    const HANDLE section = handleFromValue(*value);
    std::vector<std::uint8_t> record(replacementContextSize);
    {
        const UniqueMapView view(MapViewOfFile(section, FILE_MAP_READ, 0, 0, replacementContextSize));
        // Only a handle that maps as the context is ours to close; any other value may name
        // something else of this process.
        if (!view)
            failWithLastError("Cannot read the launcher update context.");
        std::memcpy(record.data(), view.get(), record.size());
    }
    CloseHandle(section);
    context_ = decodeReplacementContext(std::span<const std::uint8_t, replacementContextSize>(record));
    parent_.reset(handleFromValue(context_.parentProcess));
    acknowledge_.reset(handleFromValue(context_.acknowledgeEvent));
}

void ReplacementRun::requireParentOwns(const fs::path& liveExecutable) const
{
    const auto image = processImagePath(parent_.get());
    if (GetProcessId(parent_.get()) == 0 || !image || !sameFileName(*image, liveExecutable))
        fail("The update parent does not own this launcher installation.");
}

void ReplacementRun::checkStagedUpdate()
{
    journal_ = readLauncherJournal(paths_->stagingRoot);
    if (journal_.identifier != context_.identifier || digestOrEmpty(guarded(paths_->live)) != journal_.oldDigest)
        fail("The launcher changed before replacement.");
    const fs::path updateFolder = paths_->updateFolder(journal_.identifier);
    descriptor_ = readStagedDescriptor(updateFolder);
    if (descriptor_.build <= runningLauncherBuild() || descriptor_.digest != journal_.newDigest)
        fail("The launcher update would reuse or downgrade its build.");
    verifyLauncherExecutable(updateFolder / L"ZeltoLauncher.exe", descriptor_);
}

void ReplacementRun::waitForParent()
{
    if (!SetEvent(acknowledge_.get()))
        failWithLastError("Cannot acknowledge the launcher update context.");
    acknowledge_.reset();
    if (WaitForSingleObject(parent_.get(), parentExitWaitMs) != WAIT_OBJECT_0)
        fail("Close the previous launcher before applying its update.");
    parentEnded_ = true;
    atReplacementStep(ReplacementStep::HelperParentEnded);
    if (findGameProcess(paths_->live, true))
        fail("Close other launcher windows before applying its update.");
}

void ReplacementRun::stageOnDestinationDrive()
{
    const fs::path stage = guarded(paths_->destinationStage(journal_.identifier));
    const fs::path backup = guarded(paths_->swapBackup(journal_.identifier));
    const fs::path staged = paths_->updateFolder(journal_.identifier) / L"ZeltoLauncher.exe";
    if (existsChecked(stage) || existsChecked(backup)
        || !CopyFileW(fileSystemPath(guarded(staged)).c_str(), fileSystemPath(stage).c_str(), TRUE))
        fail("Cannot stage the launcher on its destination drive.");
    verifyLauncherExecutable(stage, descriptor_);
    const UniqueFile file(CreateFileW(fileSystemPath(stage).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get()))
        failWithLastError("Cannot flush the launcher replacement to disk.", stage);
}

// previous.exe already holds the old launcher durably: the rename is all there is to the swap,
// and previous.exe is the way back.
void ReplacementRun::swap()
{
    if (!replaceLiveLauncher(paths_->destinationStage(journal_.identifier), paths_->live))
        failWithLastError("Windows could not replace the launcher. The original will be preserved.", paths_->live);
}

// The new launcher must show that it runs here before the old one is given up: it reports once
// its start-up recovery has run and it holds its instance lock. Until then its recovery leaves
// the journal to this helper, so an undo below is still a journaled one.
void ReplacementRun::startUpdatedLauncher()
{
    const LauncherStartWatch watch(paths_->launcherFolder);
    mutex_.reset(); // the new launcher's recovery takes it
    updatedLauncherStarting_ = true;
    UniqueHandle launcher;
    try {
        launcher = restartLauncher(paths_->live, context_.configurationFile);
    } catch (const UserError& error) {
        fail(notStartedMessage, error.cause());
    }
    atReplacementStep(ReplacementStep::HelperRestarted);
    if (!watch.reported(launcher.get(), startReportWaitMs)) {
        // A launcher that hangs keeps its executable in use, and the old one cannot come back
        // over it until it has ended.
        TerminateProcess(launcher.get(), 1);
        WaitForSingleObject(launcher.get(), launcherEndWaitMs);
        fail(notStartedMessage);
    }
}

void ReplacementRun::apply(std::wstring_view handleText)
{
    readContext(handleText);
    const fs::path launcherFolder = absoluteNormalPath(context_.launcherFolder);
    refuseReparsePoints(launcherFolder);
    const LauncherUpdatePaths paths = launcherUpdatePathsFor(launcherFolder);
    requireParentOwns(paths.live);
    createStagingRoot(paths);
    paths_ = paths; // from here on a failure is recorded in failure.txt
    mutex_.emplace(launcherFolder);

    checkStagedUpdate();
    waitForParent();
    stageOnDestinationDrive();
    atReplacementStep(ReplacementStep::HelperDestinationStaged);
    backupPreviousLauncher(paths.live, paths.stagingRoot, journal_);
    atReplacementStep(ReplacementStep::HelperBackedUp);
    atReplacementStep(ReplacementStep::HelperSwapping);
    swap();
    atReplacementStep(ReplacementStep::HelperSwapped);
    verifyLauncherExecutable(paths.live, descriptor_);
    atReplacementStep(ReplacementStep::HelperVerified);
    startUpdatedLauncher();

    parent_.reset();
    // The new launcher came up: what is left is the journal's clean-up, which its own recovery
    // does as well should this one not get through.
    try {
        recoverLauncherUpdate(paths.launcherFolder);
    } catch (const std::exception&) {
    }
}

// The same two steps as the swap, from previous.exe: a complete copy on L's drive, then one
// write-through rename over the live name. Whether the old launcher stands under the live name.
bool ReplacementRun::restoreOldLauncher() noexcept
{
    try {
        const LauncherUpdatePaths& paths = *paths_;
        if (isRegularFileWithDigest(paths.live, journal_.oldDigest))
            return true;
        if (!mutex_)
            mutex_.emplace(paths.launcherFolder);
        if (!stagePreviousLauncher(paths, journal_))
            return false;
        atReplacementStep(ReplacementStep::HelperRollbackStaged);
        if (!replaceLiveLauncher(paths.destinationStage(journal_.identifier), paths.live))
            return false;
        atReplacementStep(ReplacementStep::HelperRolledBack);
        return true;
    } catch (...) {
        // The next start's recovery gets another chance; the helper has nobody to tell.
        return false;
    }
}

void ReplacementRun::restartOldLauncher() noexcept
{
    try {
        if (isRegularFileChecked(paths_->live))
            restartLauncher(paths_->live, context_.configurationFile);
    } catch (const std::exception&) {
        appendToLauncherLog(restartFailedMessage, logFolder());
    }
}

// Where the launcher run with this configuration logs the failures of its update runs.
fs::path ReplacementRun::logFolder() const
{
    return context_.configurationFile.empty() ? paths_->launcherFolder
                                              : fs::path(context_.configurationFile).parent_path();
}

int ReplacementRun::giveUp(const char* sentence) noexcept
{
    if (paths_) {
        // Never say the old launcher is back when it is not.
        if (parentEnded_ && isLowerHex(journal_.oldDigest, 64) && !restoreOldLauncher() && updatedLauncherStarting_)
            sentence = notRestoredMessage;
        try {
            writeDurably(paths_->failureMarker(), sentence);
        } catch (...) {
        }
        // Nobody watches the helper: a new launcher that did not come up is also put on record
        // at once, in case the old one cannot tell either.
        if (updatedLauncherStarting_)
            appendToLauncherLog(sentence, logFolder());
        mutex_.reset();
        if (parentEnded_)
            restartOldLauncher();
    }
    parent_.reset();
    return 1;
}

} // namespace

void startReplacementHelper(const fs::path& launcherFolder, const fs::path& helperPath, std::string_view identifier,
                            const fs::path& configurationFile)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, GetCurrentProcessId()));
    UniqueHandle acknowledge(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(replacementContextSize), nullptr));
    if (!parent || !acknowledge || !section)
        failWithLastError("Cannot prepare the launcher replacement context.");
    if (launcherFolder.native().size() >= replacementPathUnits || configurationFile.native().size() >= replacementPathUnits)
        fail("The launcher path is too long.");

    const auto record = encodeReplacementContext({handleValue(parent), handleValue(acknowledge),
                                                  launcherFolder.native(), std::string(identifier),
                                                  configurationFile.native()});
    {
        const UniqueMapView view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, replacementContextSize));
        if (!view)
            failWithLastError("Cannot initialize the launcher replacement context.");
        std::memcpy(view.get(), record.data(), record.size());
    }

    std::array<HANDLE, 3> inherited{parent.get(), section.get(), acknowledge.get()};
    ProcThreadAttributeList attributes(inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes.get();
    std::wstring commandLine = L"\"" + helperPath.native() + L"\" --apply-launcher-update "
        + std::to_wstring(reinterpret_cast<std::uintptr_t>(section.get()));
    PROCESS_INFORMATION started{};
    const auto startHelper = [&](DWORD extraFlags) {
        return CreateProcessW(helperPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | extraFlags, nullptr,
                              launcherFolder.c_str(), &startup.StartupInfo, &started) != 0;
    };
    // The helper must outlive this launcher, and a job that ends its processes with it (a tool
    // that closes the job once the launcher has exited) would take the helper along. Where the
    // job lets processes leave it, the helper does; a job that does not refuses the flag with
    // ERROR_ACCESS_DENIED, and the helper then starts in it as before.
    if (!startHelper(CREATE_BREAKAWAY_FROM_JOB) && (GetLastError() != ERROR_ACCESS_DENIED || !startHelper(0)))
        failWithLastError(helperStartMessage, helperPath);
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    const std::array<HANDLE, 2> waits{acknowledge.get(), process.get()};
    if (WaitForMultipleObjects(2, waits.data(), FALSE, acknowledgeWaitMs) != WAIT_OBJECT_0)
        fail(helperStartMessage);
}

int applyLauncherUpdate(std::wstring_view handleText)
{
    ReplacementRun run;
    try {
        run.apply(handleText);
        return 0;
    } catch (const std::exception& error) {
        return run.giveUp(error.what());
    } catch (...) {
        return run.giveUp("The launcher update stopped because of an unexpected error.");
    }
}

void backupPreviousLauncher(const fs::path& liveExecutable, const fs::path& stagingRoot, const LauncherJournal& journal)
{
    const LauncherUpdatePaths paths = launcherUpdatePaths(liveExecutable.parent_path(), stagingRoot);
    // One read: the bytes preserved are the bytes whose digest was checked.
    const std::string launcher = readLauncherUpdateFile(guarded(liveExecutable), maxLauncherSize);
    if (digestOfBytes(launcher) != journal.oldDigest)
        fail("The previous launcher changed before backup.");
    writeDurably(paths.previousNext(), launcher);
    if (digestOrEmpty(paths.previousNext()) != journal.oldDigest
        || !moveWriteThrough(paths.previousNext(), paths.previous(), MOVEFILE_REPLACE_EXISTING))
        fail("Cannot preserve the previous launcher before replacement.");
}

bool retireLauncherBackup(const fs::path& launcherFolder, const fs::path& stagingRoot, const LauncherJournal& journal)
{
    const LauncherUpdatePaths paths = launcherUpdatePaths(launcherFolder, stagingRoot);
    const fs::path backup = paths.swapBackup(journal.identifier);
    for (int attempt = 0; attempt < retireAttempts; ++attempt) {
        if (!existsChecked(guarded(backup)))
            return true;
        const std::string digest = digestOrEmpty(backup);
        if (!digest.empty()) {
            if (digest != journal.oldDigest)
                fail("The launcher recovery backup changed. Preserve the update cache.");
            if (moveWriteThrough(backup, paths.previous(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING))
                return true;
        }
        Sleep(retireRetryMs);
    }
    return false;
}

UniqueHandle restartLauncher(const fs::path& executable, const fs::path& configurationFile)
{
    // The command is ours; the configuration path is one quoted argument whatever it holds.
    std::vector<std::wstring> arguments;
    if (!configurationFile.empty())
        arguments = {L"--config", configurationFile.native()};
    std::wstring commandLine = composeCommandLine(executable.native(), arguments);
    const fs::path folder = executable.parent_path();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &started))
        failWithLastError(restartFailedMessage, executable);
    const UniqueHandle thread(started.hThread);
    return UniqueHandle(started.hProcess);
}

std::optional<std::string> recoverLauncherUpdate(const fs::path& launcherFolder)
{
    const UpdateMutex mutex(launcherFolder);
    const LauncherUpdatePaths paths = launcherUpdatePathsFor(launcherFolder);
    // With nothing pending, nothing of L is touched: a launcher folder reached through a link or
    // junction starts like any other, and only the cache's leftovers go.
    if (!existsChecked(paths.journal())) {
        pruneUpdateFolders(paths);
        return std::nullopt;
    }
    refuseReparsePoints(launcherFolder);
    const LauncherJournal journal = readLauncherJournal(paths.stagingRoot);
    const fs::path& live = guarded(paths.live);
    const fs::path& stage = guarded(paths.destinationStage(journal.identifier));
    const fs::path& backup = guarded(paths.swapBackup(journal.identifier));

    if (!isRegularFileChecked(live)) {
        const bool restored = (isRegularFileWithDigest(backup, journal.oldDigest) && moveWriteThrough(backup, live, 0))
            || restoreFromPrevious(paths, journal, 0);
        if (!restored)
            fail(unrecoverableMessage);
    }

    const std::string liveDigest = digestOrEmpty(live);
    if (liveDigest != journal.oldDigest && liveDigest != journal.newDigest)
        return setJournalAside(paths, "The launcher changed during update recovery.");
    bool interrupted = false;
    if (liveDigest == journal.newDigest) {
        if (const auto unconfirmed = unconfirmedNewLauncher(paths, journal))
            return setJournalAside(paths, *unconfirmed);
    } else if (existsChecked(paths.failureMarker())) {
        // The helper put the old launcher back: the same build would fail the same way.
        recordFailedBuild(paths, journal.newDigest);
    } else {
        // Under the mutex, with the old launcher live and no word from the helper, the helper
        // or its parent was ended before the new launcher took over.
        interrupted = true;
    }

    // A helper still waiting for this build to come up may yet put the old one back: the
    // journal stays until it has decided.
    if (launcherStartAwaited(paths.launcherFolder))
        return std::nullopt;
    if (!retireLauncherBackup(paths.launcherFolder, paths.stagingRoot, journal))
        return std::nullopt;
    removeChecked(guarded(stage));
    removeChecked(guarded(paths.journal()));
    // Counted only once the journal is gone, so that a recovery that leaves it for the next
    // start cannot count one interruption twice.
    if (interrupted)
        recordInterruptedBuild(paths, journal.newDigest);
    else
        forgetInterruptedBuild(paths);
    pruneUpdateFolders(paths);
    return std::nullopt;
}

} // namespace Zelto
