/*
 * Runs the update controller with a real worker thread but replaced steps, and checks the status,
 * log and messages that come out. The fixture writes launcher.ini, startUpdateRun reads it and
 * starts the worker, and the worker calls the steps and publishes their progress in the window
 * state. The run ends with WM_UPDATE_FINISHED, which finishedMessages collects before joining the
 * worker, so results are checked after that call. The busy flag stays set after a run, and a test
 * that starts a second one has to clear it first.
 */
#include "ui/UpdateController.h"

#include "ScratchFolder.h"
#include "base/UserError.h"
#include "config/LauncherConfiguration.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

using TestSupport::ScratchFolder;

// The controller's runs against a message-only window: every step is replaced, so each test
// decides what the worker meets, and waits for posted messages instead of for time to pass.
class UpdateControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        configure("client", "http://127.0.0.1:9/current/");
        // Messages posted to this window go to the queue of the thread that created it, so
        // finishedMessages has to run on the test's own thread.
        window.window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window.window, nullptr);
        // Both steps run on the worker thread and touch the fixture through this, which therefore
        // has to outlive the worker.
        window.steps.clientUnchanged = [this](const UpdateSettings&, const Progress& lastResult, const CancellationFlag&) {
            ++quickChecks;
            quickCheckSawReady = lastResult.readyToStart;
            return clientUnchanged;
        };
        window.steps.updateClient = [this](const UpdateSettings& settings, const CancellationFlag& cancel,
                                           const ProgressCallback& report) {
            ++updates;
            seenBaseUrl = settings.baseUrl;
            // This calls the fixture's member, not the step being assigned. A test can therefore
            // replace the body after SetUp while the counting stays in place.
            updateClient(cancel, report);
        };
    }

    void TearDown() override
    {
        // The worker has to be gone before the window it posts to is destroyed, and before the
        // fixture members its steps use.
        window.joinWorker();
        DestroyWindow(window.window);
    }

    void configure(const char* installDirectory, const char* baseUrl)
    {
        std::ostringstream ini;
        ini << "[Launcher]\r\nInstallDirectory=" << installDirectory << "\r\nBaseUrl=" << baseUrl << "\r\n";
        window.configPath = scratch.write("launcher.ini", ini.str());
        window.baseFolder = scratch.path();
        // Just the first call loads the settings and fixes the start folder. Later calls rewrite
        // the file alone, which is how a test changes the configuration underneath an open
        // launcher.
        if (window.startInstallationFolder.empty()) {
            window.settings = loadUpdateSettings(window.configPath, window.baseFolder);
            window.startInstallationFolder = window.settings.installationFolder;
        }
    }

    // Waits for the worker's completion message and counts every other one that is queued.
    int finishedMessages()
    {
        MSG message;
        int count = 0;
        // GetMessageW blocks until the message arrives, so a run that never reports its end makes
        // the test hang instead of fail. The filter leaves other messages in the queue.
        while (count == 0 && GetMessageW(&message, window.window, WM_UPDATE_FINISHED, WM_UPDATE_FINISHED) > 0) {
            EXPECT_EQ(message.wParam, 0u);
            ++count;
        }
        // Joining first means that whatever the worker posts is already queued when the loop below
        // looks for surplus messages.
        window.joinWorker();
        while (PeekMessageW(&message, window.window, WM_UPDATE_FINISHED, WM_UPDATE_FINISHED, PM_REMOVE))
            ++count;
        return count;
    }

    // Returns the raw bytes, line ends included. A log that does not exist reads as an empty
    // string, which the tests take to mean that nothing was logged.
    std::string log() const
    {
        std::ifstream file(scratch.path() / "launcher.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    ScratchFolder scratch;
    // Members are destroyed in reverse order, so the step body and counters below go before this
    // state does. The join in TearDown keeps the worker from using them by then.
    LauncherWindow window;
    // By default the step reports nothing and succeeds.
    std::function<void(const CancellationFlag&, const ProgressCallback&)> updateClient =
        [](const CancellationFlag&, const ProgressCallback&) {};
    // Read on the worker without a lock, so it has to be set before the run starts.
    bool clientUnchanged = false;
    // Atomic because the worker writes these while the test thread may read them.
    std::atomic<int> quickChecks{0};
    std::atomic<int> updates{0};
    std::atomic<bool> quickCheckSawReady{false};
    // A plain string written by the worker; read it after finishedMessages has joined the thread.
    std::wstring seenBaseUrl;
};

// The result of a successful run, used both as what a step reports and as the earlier result a new
// run starts from. The stamp list is empty but the pointer is set, and the pointer is what marks
// the client as verified.
Progress verifiedResult()
{
    Progress result;
    result.statusCode = StatusReady;
    result.statusText = L"Client verified. Ready to play!";
    result.detailText = L"Release 1.0";
    result.readyToStart = true;
    result.manifestDigest = std::string(64, 'a');
    result.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>();
    return result;
}

TEST_F(UpdateControllerTest, ARunPublishesItsProgressAndEndsWithOneMessage)
{
    updateClient = [](const CancellationFlag&, const ProgressCallback& report) {
        Progress done = verifiedResult();
        report(done);
    };
    // Cleared first, so that finding it set afterwards proves the run asked for a redraw.
    window.redraw.exchange(false);
    // The second argument ends up in launchAfterUpdate, and the third allows the quick check.
    startUpdateRun(window, true, false);
    EXPECT_TRUE(window.busy.load());
    EXPECT_TRUE(window.launchAfterUpdate);
    EXPECT_EQ(finishedMessages(), 1);

    EXPECT_EQ(updates.load(), 1);
    EXPECT_EQ(quickChecks.load(), 0) << "a quick check that was not allowed";
    EXPECT_EQ(seenBaseUrl, L"http://127.0.0.1:9/current/");
    const Progress status = statusSnapshot(window);
    EXPECT_EQ(status.statusCode, StatusReady);
    EXPECT_NE(status.stamps, nullptr);
    EXPECT_TRUE(window.redraw.load());
    EXPECT_TRUE(window.busy.load()) << "only the window's completion handler clears the busy flag";
    EXPECT_EQ(log(), "");
}

TEST_F(UpdateControllerTest, AStartWhileBusyStartsNothing)
{
    // The event holds the worker inside its step, so the second start is certain to meet a run in
    // progress.
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    updateClient = [&](const CancellationFlag&, const ProgressCallback&) {
        WaitForSingleObject(release.get(), INFINITE);
    };
    startUpdateRun(window, false, false);
    startUpdateRun(window, true, true);
    EXPECT_FALSE(window.launchAfterUpdate) << "the second start changed the running run";
    // The worker has to be released before the wait below, or neither thread would ever continue.
    SetEvent(release.get());
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(updates.load(), 1);
}

TEST_F(UpdateControllerTest, TheRunStartResetsTheStatusAndTheSpeed)
{
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    updateClient = [&](const CancellationFlag&, const ProgressCallback&) {
        WaitForSingleObject(release.get(), INFINITE);
    };
    // Everything a previous run could leave behind is filled in here. Writing without a lock is
    // fine because no worker exists yet.
    window.status = verifiedResult();
    window.status.failed = true;
    window.shownSpeed = 5000;
    window.speed.measure(true, 1000, 0);
    window.speed.measure(true, 1500, 1000);
    // A cancellation left over from the last run would otherwise stop the new one at once.
    window.cancel.exchange(true);

    startUpdateRun(window, false, false);
    // The held worker reports nothing, so this snapshot shows what the start itself wrote.
    const Progress status = statusSnapshot(window);
    EXPECT_EQ(status.statusCode, StatusPreparing);
    EXPECT_EQ(status.statusText, L"Preparing client verification...");
    EXPECT_EQ(status.stamps, nullptr);
    EXPECT_FALSE(status.failed);
    EXPECT_EQ(window.shownSpeed, 0.0);
    EXPECT_EQ(window.speed.measured(), 0.0);
    EXPECT_FALSE(window.cancel.load());
    SetEvent(release.get());
    EXPECT_EQ(finishedMessages(), 1);
}

TEST_F(UpdateControllerTest, AnUnchangedClientIsConfirmedFromTheLastResult)
{
    window.status = verifiedResult();
    clientUnchanged = true;
    startUpdateRun(window, true, true);
    EXPECT_EQ(finishedMessages(), 1);

    EXPECT_EQ(quickChecks.load(), 1);
    // The start resets the shown status, yet the quick check still receives the ready result, so
    // that result has to be kept aside before the reset.
    EXPECT_TRUE(quickCheckSawReady.load()) << "the last result holds stamps, so it counts as ready";
    EXPECT_EQ(updates.load(), 0);
    const Progress status = statusSnapshot(window);
    EXPECT_EQ(status.statusCode, StatusReady);
    EXPECT_EQ(status.statusText, L"Client unchanged. Ready to play!");
    // The release comes from the earlier result, as no step reported anything in this run.
    EXPECT_EQ(status.detailText, L"Release 1.0");
    EXPECT_TRUE(status.readyToStart);
    EXPECT_NE(status.stamps, nullptr);
}

TEST_F(UpdateControllerTest, AChangedClientRunsTheWholeUpdate)
{
    window.status = verifiedResult();
    clientUnchanged = false;
    startUpdateRun(window, true, true);
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(quickChecks.load(), 1);
    EXPECT_EQ(updates.load(), 1);
}

TEST_F(UpdateControllerTest, AFailedRunShowsAndLogsItsSentence)
{
    // All rows throw the same exception type. The empty BaseUrl alone leads to the separate status
    // code, so the code depends on the configuration and not on the exception.
    const struct {
        const char* baseUrl;
        std::string sentence;
        std::uint32_t code;
        std::wstring shown;
    } cases[] = {
        {"http://127.0.0.1:9/current/", "The update manifest signature is invalid. No update was installed.",
         StatusFailed, L"The update manifest signature is invalid. No update was installed."},
        {"", "No update server is configured. Please contact the server administrator.", StatusNotConfiguredFailure,
         L"No update server is configured. Please contact the server administrator."},
        // Not UTF-8: logged as raised, shown with a replacement character.
        {"http://127.0.0.1:9/current/", "Cannot open C:\\Games\\\xff.pak.", StatusFailed,
         L"Cannot open C:\\Games\\\xfffd.pak."},
    };
    // Grows with each case because the log is appended to: after the third run it must hold all
    // three sentences in order.
    std::string expectedLog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        configure("client", c.baseUrl);
        updateClient = [&c](const CancellationFlag&, const ProgressCallback& report) {
            Progress downloading;
            downloading.statusCode = StatusDownloading;
            downloading.transferredBytes = 4096;
            report(downloading);
            throw std::runtime_error(c.sentence);
        };
        startUpdateRun(window, true, false);
        EXPECT_EQ(finishedMessages(), 1);
        // Takes the place of the window's completion handler. Without it the next start would be
        // ignored and finishedMessages would wait forever.
        window.busy.exchange(false);

        const Progress status = statusSnapshot(window);
        EXPECT_EQ(status.statusCode, c.code);
        EXPECT_EQ(status.statusText, c.shown);
        EXPECT_TRUE(status.failed);
        EXPECT_FALSE(status.readyToStart);
        EXPECT_EQ(status.transferredBytes, 4096u) << "the counters of the interrupted run stay";
        expectedLog += c.sentence + "\r\n";
        EXPECT_EQ(log(), expectedLog);
    }
}

TEST_F(UpdateControllerTest, AFailedLauncherUpdateIsShownAndLoggedAndTheClientUpdateGoesOn)
{
    const std::string sentence = "Close other launcher windows before applying its update.";
    window.steps.updateLauncher = [&](const UpdateSettings&, const CancellationFlag&, const ProgressCallback&) -> bool {
        throw UserError(sentence);
    };
    Progress failureSeenByClient;
    updateClient = [&](const CancellationFlag&, const ProgressCallback& report) {
        // Taken inside the client step, because the success reported further down replaces this
        // failure in the status.
        failureSeenByClient = statusSnapshot(window);
        Progress verifying;
        verifying.statusCode = StatusVerifying;
        verifying.detailText = L"data/readme.txt";
        report(verifying);
        EXPECT_EQ(statusSnapshot(window).detailText, L"data/readme.txt") << "only the ready status carries it";
        // This result carries "Release 1.0" as its detail, which the launcher's sentence must
        // replace once the status is ready.
        report(verifiedResult());
    };
    startUpdateRun(window, true, false);
    EXPECT_EQ(finishedMessages(), 1);

    EXPECT_EQ(updates.load(), 1);
    EXPECT_TRUE(failureSeenByClient.failed);
    EXPECT_EQ(failureSeenByClient.statusText, L"Close other launcher windows before applying its update.");
    const Progress status = statusSnapshot(window);
    EXPECT_TRUE(status.readyToStart);
    EXPECT_FALSE(status.failed);
    EXPECT_EQ(status.statusText, L"Client verified. Ready to play!");
    EXPECT_EQ(status.detailText, L"Close other launcher windows before applying its update.");
    EXPECT_EQ(log(), sentence + "\r\n");

    // A confirmation from the last result carries it too.
    window.busy.exchange(false);
    // The launcher step is still the one that throws. The update count stays at the one from the
    // first run, since the quick check makes the client step unnecessary.
    clientUnchanged = true;
    startUpdateRun(window, true, true);
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(updates.load(), 1);
    EXPECT_EQ(statusSnapshot(window).statusText, L"Client unchanged. Ready to play!");
    EXPECT_EQ(statusSnapshot(window).detailText, L"Close other launcher windows before applying its update.");
}

TEST_F(UpdateControllerTest, CancellingTheLauncherUpdateEndsTheRun)
{
    // Unlike the UserError in the test above, a cancellation is not passed over: the client step
    // must not run afterwards.
    window.steps.updateLauncher = [](const UpdateSettings&, const CancellationFlag&, const ProgressCallback&) -> bool {
        throw CancelledError();
    };
    startUpdateRun(window, true, false);
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(updates.load(), 0);
    const Progress status = statusSnapshot(window);
    EXPECT_TRUE(status.failed);
    EXPECT_EQ(status.statusText, L"Update cancelled. Your installed client was preserved.");
    EXPECT_EQ(log(), "Update cancelled. Your installed client was preserved.\r\n");
}

TEST_F(UpdateControllerTest, AChangedInstallationFolderIsRefusedBeforeAnyWorkerStarts)
{
    const UpdateSettings started = window.settings;
    // The fixture already has a start folder, so this changes the file alone and the window keeps
    // its old settings.
    configure("elsewhere", "http://127.0.0.1:9/elsewhere/");
    startUpdateRun(window, true, false);
    // The completion message is expected even though no worker ran, so the window's handler gets
    // its usual chance to clear the busy flag.
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(updates.load(), 0);
    EXPECT_FALSE(window.workerThread);
    const Progress status = statusSnapshot(window);
    EXPECT_EQ(status.statusCode, StatusFailed);
    EXPECT_EQ(status.statusText, L"Restart the launcher after changing the installation directory.");
    EXPECT_EQ(log(), "") << "a refused start is not logged";
    // The window (and the game settings window it opens) stays on the folder it holds the lock for.
    EXPECT_EQ(window.settings.installationFolder, started.installationFolder);
    // The new file is refused as a whole: its base URL is not taken over either.
    EXPECT_EQ(window.settings.baseUrl, started.baseUrl);
}

TEST_F(UpdateControllerTest, TheFolderIsComparedWithoutRegardToCase)
{
    window.startInstallationFolder = window.settings.installationFolder;
    // Changes the spelling but not the folder, because Windows file names normally ignore case.
    for (auto& c : window.startInstallationFolder)
        c = static_cast<wchar_t>(towupper(c));
    startUpdateRun(window, false, false);
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(updates.load(), 1);
}

TEST_F(UpdateControllerTest, AWorkerThatCannotStartStillEndsTheRun)
{
    // Imitates a failing CreateThread, with an empty handle and the reason in the last error.
    window.steps.startThread = [](LPTHREAD_START_ROUTINE, void*, DWORD*) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return UniqueHandle();
    };
    startUpdateRun(window, false, false);
    EXPECT_EQ(finishedMessages(), 1);
    const Progress status = statusSnapshot(window);
    EXPECT_EQ(status.statusCode, StatusFailed);
    EXPECT_TRUE(status.failed);
    // The exact wording is left open; what matters is that the user sees some reason.
    EXPECT_FALSE(status.statusText.empty());
    EXPECT_EQ(updates.load(), 0);
}

TEST_F(UpdateControllerTest, TearingTheWindowStateDownCancelsTheRun)
{
    const UniqueHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A second state, because its destructor is what is being tested. It borrows the fixture's
    // window, which survives it and can still receive the completion message. The settings are not
    // copied, as the start reads them from the configuration file.
    auto state = std::make_unique<LauncherWindow>();
    state->window = window.window;
    state->configPath = window.configPath;
    state->baseFolder = window.baseFolder;
    state->startInstallationFolder = window.startInstallationFolder;
    state->steps.updateClient = [&](const UpdateSettings&, const CancellationFlag& cancel, const ProgressCallback&) {
        SetEvent(started.get());
        while (true) {
            // Throwing here is the one way out of the loop, so the run cannot end unless it is
            // cancelled.
            throwIfCancelled(cancel);
            Sleep(1);
        }
    };
    startUpdateRun(*state, false, false);
    // Makes sure the step is already running when the state is destroyed.
    WaitForSingleObject(started.get(), INFINITE);
    // The destructor has to cancel the run and wait for the worker, because the step and the
    // cancel flag the worker is using belong to this state. If the flag were not raised, the test
    // would hang.
    state.reset();
    EXPECT_EQ(finishedMessages(), 1);
    EXPECT_EQ(log(), "Update cancelled. Your installed client was preserved.\r\n");
}

} // namespace
} // namespace Zelto
