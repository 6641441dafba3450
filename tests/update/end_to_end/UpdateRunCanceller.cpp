// Runs one update on a worker thread, as the window does, and sets the cancellation flag at a
// chosen moment of a download, as closing the window does. The end-to-end suite publishes the
// release, scripts the server's fault and judges the run from what this prints, from the
// server's record and from the client folder.
//
//   update_run_canceller held-download CLIENT_FOLDER BASE_URL DOWNLOAD
//       The server holds a body part-way. The flag is set once bytes arrived of the download that
//       the progress names DOWNLOAD (a file path, or a bundle name); then the server is told to
//       send the rest.
//   update_run_canceller retry-pause CLIENT_FOLDER BASE_URL FILE
//       The server holds the failing answer to FILE's first attempt until told to send it. The
//       flag is set once that attempt has ended (its staged file is closed), that is inside the
//       one-second pause before the next attempt.
//   update_run_canceller after-install CLIENT_FOLDER BASE_URL -
//       The flag is set as the install reports its last file in place, that is before the final
//       verification reads the new files.
//
// Prints "outcome: " and the run's failure sentence (or "completed"); retry-pause also prints
// "ended before the pause was over: yes" or "no".
#include "FaultServer.h"

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "config/UpdateSettings.h"
#include "update/LocalVerification.h"
#include "update/Progress.h"
#include "update/UpdateWorkflow.h"
#include "update/UpdaterCache.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace Zelto;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The wait between two download attempts.
constexpr auto retryPause = 1s;
// Time for the failed attempt to reach the retry policy after its staged file was closed: the
// flag must not be seen before the pause, where a failure goes on unchanged.
constexpr auto intoThePause = 100ms;

struct RunOutcome {
    std::string sentence = "completed";
    Clock::time_point ended;
};

std::future<RunOutcome> startRun(const UpdateSettings& settings, const CancellationFlag& cancel,
                                 ProgressCallback onProgress)
{
    return std::async(std::launch::async, [&settings, &cancel, onProgress = std::move(onProgress)] {
        RunOutcome outcome;
        try {
            runClientUpdate(settings, cancel, onProgress);
        } catch (const std::exception& error) {
            outcome.sentence = error.what();
        }
        outcome.ended = Clock::now();
        return outcome;
    });
}

bool hasEnded(const std::future<RunOutcome>& run)
{
    return run.wait_for(0s) == std::future_status::ready;
}

// Polls until condition holds; false when the run ended first.
bool waitWhileRunning(const std::future<RunOutcome>& run, const std::function<bool()>& condition)
{
    while (!condition()) {
        if (hasEnded(run))
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether the staged file is held open by the run (a sharing violation for an exclusive open),
// free, or not there.
enum class StagedFile { Missing, HeldOpen, Free };

StagedFile stagedFileState(const std::filesystem::path& path)
{
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file)
        return StagedFile::Free;
    return GetLastError() == ERROR_SHARING_VIOLATION ? StagedFile::HeldOpen : StagedFile::Missing;
}

void print(const char* label, const std::string& value)
{
    std::printf("%s: %s\n", label, value.c_str());
    std::fflush(stdout);
}

int cancelDuringHeldDownload(const UpdateSettings& settings, const std::string& download)
{
    CancellationFlag cancel{false};
    std::atomic<bool> arrived{false};
    const std::wstring detail = toWide(download);
    auto run = startRun(settings, cancel, [&](const Progress& progress) {
        // Called for every received block: the held body is on its way.
        if (progress.statusCode == StatusDownloading && progress.detailText == detail)
            arrived = true;
    });
    const bool triggered = waitWhileRunning(run, [&] { return arrived.load(); });
    cancel = true;
    Testing::FaultServer().release();
    if (!triggered)
        print("trigger", "missed: the run ended before the download arrived");
    print("outcome", run.get().sentence);
    return 0;
}

int cancelDuringRetryPause(const UpdateSettings& settings, const std::string& file)
{
    CancellationFlag cancel{false};
    const auto staged = joinManifestPath(updaterCacheFor(settings.installationFolder) / L"download", file);
    auto run = startRun(settings, cancel, [](const Progress&) {});

    const bool attemptStarted = waitWhileRunning(run, [&] { return stagedFileState(staged) == StagedFile::HeldOpen; });
    // The pause cannot have begun before the failing answer was let go, so it cannot end
    // before this moment plus one second.
    const auto released = Clock::now();
    Testing::FaultServer().release();
    const bool attemptEnded = attemptStarted
        && waitWhileRunning(run, [&] { return stagedFileState(staged) != StagedFile::HeldOpen; });
    if (attemptEnded)
        std::this_thread::sleep_for(intoThePause);
    cancel = true;

    const RunOutcome outcome = run.get();
    if (!attemptEnded)
        print("trigger", "missed: the run ended before the first attempt failed");
    print("outcome", outcome.sentence);
    print("ended before the pause was over", outcome.ended < released + retryPause ? "yes" : "no");
    return 0;
}

int cancelAfterInstall(const UpdateSettings& settings)
{
    CancellationFlag cancel{false};
    auto run = startRun(settings, cancel, [&](const Progress& progress) {
        if (progress.statusCode == StatusInstalling && progress.phaseFraction == 1.0)
            cancel = true;
    });
    print("outcome", run.get().sentence);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: update_run_canceller held-download|retry-pause|after-install CLIENT_FOLDER BASE_URL FILE|DOWNLOAD\n");
        return 2;
    }
    try {
        UpdateSettings settings;
        settings.installationFolder = argv[2];
        settings.baseUrl = argv[3];
        settings.allowLoopbackHttp = true;
        const std::wstring mode = argv[1];
        const std::string fileOrDownload = toUtf8(argv[4]);
        if (mode == L"held-download")
            return cancelDuringHeldDownload(settings, fileOrDownload);
        if (mode == L"retry-pause")
            return cancelDuringRetryPause(settings, fileOrDownload);
        if (mode == L"after-install")
            return cancelAfterInstall(settings);
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update_run_canceller: %s\n", error.what());
        return 1;
    }
}
