/*
 * Runs an update off the window thread and reports back through a mutex-guarded status record, a
 * redraw flag and one posted message. The window thread claims the busy flag, saves the last
 * result, resets the status, reloads the settings and hands a heap context to a new worker. The
 * worker tries the launcher's own update first, then either confirms the client as unchanged or
 * updates it. Failures on both threads become status sentences, and the finishing message is
 * posted after the last status change.
 */
#include "ui/UpdateController.h"

#include "base/UserError.h"
#include "config/LauncherConfiguration.h"
#include "base/LauncherLog.h"
#include "selfupdate/LauncherUpdateCheck.h"
#include "ui/LauncherButton.h"
#include "update/LocalVerification.h"
#include "update/UpdateWorkflow.h"

#include <memory>
#include <system_error>
#include <utility>

namespace Zelto {
namespace {

constexpr char unexpectedRunFailure[] = "The update stopped because of an unexpected error.";

// What one run's worker owns; freed by the worker when it ends.
struct WorkerContext {
    // A reference, so the window has to outlive the worker; the settings and the last result are
    // the worker's own copies.
    LauncherWindow& window;
    UpdateSettings settings;
    Progress lastResult;
    bool quickCheckAllowed;
};

void finishRun(LauncherWindow& window, bool closeLauncher)
{
    PostMessageW(window.window, WM_UPDATE_FINISHED, closeLauncher ? 1 : 0, 0);
}

// A failed run: the status shows the sentence, and launcher.log keeps it.
void failRun(WorkerContext& context, std::string_view sentence)
{
    // Without a base URL the failure gets its own status code, so it can be told from a failed
    // update.
    const bool configured = !context.settings.baseUrl.empty();
    publishFailure(context.window, sentence, configured ? StatusFailed : StatusNotConfiguredFailure);
    appendToLauncherLog(sentence, context.window.baseFolder);
}

// True when the launcher must close because its replacement took over. A launcher update that
// fails or is refused never keeps the player from the client: its sentence is shown and logged,
// stays beside the ready status, and the run goes on. Only cancellation ends the run there.
bool runUpdate(WorkerContext& context)
{
    LauncherWindow& window = context.window;
    std::wstring launcherFailure;
    const auto publish = [&window, &launcherFailure](const Progress& progress) {
        // Only a ready record has its detail text replaced; progress on the way there passes
        // through unchanged.
        if (launcherFailure.empty() || !progress.readyToStart)
            return publishProgress(window, progress);
        Progress ready = progress;
        ready.detailText = launcherFailure;
        publishProgress(window, ready);
    };
    try {
        if (window.steps.updateLauncher(context.settings, window.cancel, publish))
            return true;
    } catch (const CancelledError&) {
        // Passes on to updateWorker, so neither client step below runs.
        throw;
    } catch (const std::exception& error) {
        failRun(context, error.what());
        // Kept separately because the next published progress overwrites the whole status record,
        // including the failure just shown.
        launcherFailure = displayText(error.what());
    }

    // Starts from the result saved before the reset. Its ready flag is set from whether stamps
    // exist, not carried over, so an earlier failure that left stamps behind does not by itself
    // rule out the quick check.
    Progress unchanged = context.lastResult;
    unchanged.readyToStart = unchanged.stamps != nullptr;
    if (context.quickCheckAllowed && window.steps.clientUnchanged(context.settings, unchanged, window.cancel)) {
        unchanged.statusCode = StatusReady;
        unchanged.readyToStart = true;
        unchanged.failed = false;
        unchanged.statusText = L"Client unchanged. Ready to play!";
        publish(unchanged);
        return false;
    }
    window.steps.updateClient(context.settings, window.cancel, publish);
    return false;
}

DWORD WINAPI updateWorker(void* parameter)
{
    // Takes over the pointer that startWorker released; the context is freed on return, after
    // finishRun has used its window reference.
    const std::unique_ptr<WorkerContext> context(static_cast<WorkerContext*>(parameter));
    bool closeLauncher = false;
    try {
        closeLauncher = runUpdate(*context);
    } catch (const std::exception& error) {
        // Both handlers are needed: an exception that left the thread routine would end the whole
        // process. closeLauncher is still false here.
        failRun(*context, error.what());
    } catch (...) {
        failRun(*context, unexpectedRunFailure);
    }
    finishRun(context->window, closeLauncher);
    return 0;
}

// Runs before the new worker exists. A cancel request left from an earlier run is cleared here, or
// it would stop the new one.
void resetStatusForRun(LauncherWindow& window)
{
    window.cancel.exchange(false);
    window.speed.reset();
    window.shownSpeed = 0.0;
    std::lock_guard lock(window.statusMutex);
    window.status = Progress{};
    window.status.statusText = L"Preparing client verification...";
}

void startWorker(LauncherWindow& window, const Progress& lastResult, bool quickCheckAllowed)
{
    // The window keeps the settings of the folder it started on when the folder changed: the
    // instance lock and the game settings window belong to that folder.
    UpdateSettings reloaded = loadUpdateSettings(window.configPath, window.baseFolder);
    // Ordinal and case-blind, so C:\Games and c:\games count as the same folder. A comparison that
    // fails returns 0 and is treated as a change. window.settings is replaced only after this test
    // passes.
    if (CompareStringOrdinal(reloaded.installationFolder.c_str(), -1, window.startInstallationFolder.c_str(), -1,
                             TRUE) != CSTR_EQUAL)
        fail(installationFolderChangedMessage);
    window.settings = std::move(reloaded);

    auto context = std::make_unique<WorkerContext>(WorkerContext{window, window.settings, lastResult, quickCheckAllowed});
    UniqueHandle thread = window.steps.startThread(updateWorker, context.get(), &window.workerThreadId);
    if (!thread)
        fail(std::system_category().message(static_cast<int>(GetLastError())));
    // Released only once the thread exists; until then a throw still frees the context. The worker
    // may already have finished and freed it, which does no harm because release only forgets the
    // pointer.
    context.release(); // the worker owns it now
    window.workerThread = std::move(thread);
}

} // namespace

// The real steps of a run, held as replaceable functions. The thread starts at once with the
// default stack size.
UpdateRunSteps UpdateRunSteps::engine()
{
    return {checkLauncherUpdate, isClientUnchanged, runClientUpdate, [](LPTHREAD_START_ROUTINE routine, void* context, DWORD* threadId) {
                return UniqueHandle(CreateThread(nullptr, 0, routine, context, 0, threadId));
            }};
}

void startUpdateRun(LauncherWindow& window, bool launchAfterUpdate, bool quickCheckAllowed) noexcept
{
    // Tests and sets the flag in one step. A call made during a run returns here and posts no
    // message of its own.
    if (window.busy.exchange(true))
        return;
    window.joinWorker();
    window.launchAfterUpdate = launchAfterUpdate;
    try {
        // Has to come before the reset, which wipes the stamps that the quick check relies on.
        const Progress lastResult = statusSnapshot(window);
        resetStatusForRun(window);
        EnableWindow(GetDlgItem(window.window, ButtonGameSettings), FALSE);
        startWorker(window, lastResult, quickCheckAllowed);
    } catch (const std::exception& error) {
        // No worker is running on this path, so the finishing message has to be posted from here.
        publishFailure(window, error.what(), StatusFailed);
        finishRun(window, false);
    } catch (...) {
        publishFailure(window, unexpectedRunFailure, StatusFailed);
        finishRun(window, false);
    }
}

Progress statusSnapshot(LauncherWindow& window)
{
    std::lock_guard lock(window.statusMutex);
    return window.status;
}

void publishProgress(LauncherWindow& window, const Progress& progress)
{
    std::lock_guard lock(window.statusMutex);
    window.status = progress;
    window.redraw.exchange(true);
}

void publishFailure(LauncherWindow& window, std::string_view sentence, StatusCode statusCode)
{
    // Converted before the lock is taken, to keep the locked part short. Fields not set below,
    // such as the detail text and the stamps, keep their values.
    std::wstring text = displayText(sentence);
    std::lock_guard lock(window.statusMutex);
    window.status.readyToStart = false;
    window.status.failed = true;
    window.status.statusCode = statusCode;
    window.status.statusText = std::move(text);
    window.redraw.exchange(true);
}

} // namespace Zelto
