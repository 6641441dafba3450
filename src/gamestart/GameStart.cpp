#include "gamestart/GameStart.h"

#include "base/UserError.h"
#include "gamestart/AuthorizedLaunch.h"
#include "gamestart/WindowAnsweringWait.h"
#include "launch/GameProcess.h"
#include "manifest/Digest.h"
#include "base/CheckedFileOps.h"
#include "base/TextEncoding.h"
#include "update/RecoveryJournal.h"

#include <stdexcept>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t watchIntervalMs = 1000;

Progress statusSnapshot(const GameStartState& state)
{
    const std::lock_guard lock(state.statusMutex);
    return state.status;
}

template <typename Change>
void changeStatus(const GameStartState& state, Change change)
{
    const std::lock_guard lock(state.statusMutex);
    change(state.status);
    state.redraw.exchange(true);
}

void publishFailure(const GameStartState& state, const char* sentence)
{
    const std::wstring text = toWide(sentence);
    changeStatus(state, [&](Progress& status) {
        status.readyToStart = false;
        status.failed = true;
        status.statusCode = StatusFailed;
        status.statusText = text;
    });
}

bool readyToStart(const GameStartState& state, const Progress& snapshot, const fs::path& folder)
{
    return snapshot.statusCode == StatusReady && snapshot.readyToStart && !snapshot.failed &&
           !state.busy.load() && !journalPending(folder) &&
           snapshot.gameExecutableDigest.size() == digestHexLength;
}

// Open for reading with read sharing only: nobody can write, rename or delete the executable
// while it is checked and started.
UniqueFile lockExecutable(const fs::path& executable)
{
    UniqueFile lock(CreateFileW(fileSystemPath(executable).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock)
        failWithLastError("Cannot lock the verified game executable for launch.", executable);
    return lock;
}

void requireVerifiedExecutable(const fs::path& executable, const std::string& verifiedDigest)
{
    std::string digest;
    try {
        digest = hashFile(executable, nullptr);
    } catch (const std::runtime_error&) {
        fail("The game executable changed. Verify the client before starting.");
    }
    if (digest != verifiedDigest)
        fail("The game executable changed. Verify the client before starting.");
}

void startVerifiedClient(const GameStartState& state)
{
    const fs::path executable = gameExecutablePath(state.settings);
    const Progress snapshot = statusSnapshot(state);
    findGameProcess(executable, false); // more clients are allowed; only a failed scan matters
    if (!readyToStart(state, snapshot, state.settings.installationFolder))
        fail("The client is not ready to start. Complete verification before launching.");

    const UniqueFile executableLock = lockExecutable(executable);
    requireVerifiedExecutable(executable, snapshot.gameExecutableDigest);
    changeStatus(state, [](Progress& status) {
        status.readyToStart = false;
        status.statusCode = StatusStarting;
        status.statusText = L"Starting the game...";
    });

    // The admission endpoint may take seconds to answer; the window keeps answering meanwhile.
    const WindowAnsweringWait answering(state.window);
    StartedProcess started;
    launchAuthorizedClient(state.settings, snapshot, answering.waiting(), started);
    started.thread.reset();
    state.clients.processes.push_back(std::move(started.process));
    state.clients.lastSeenCount = state.clients.processes.size();
    changeStatus(state, [](Progress& status) {
        status.readyToStart = true;
        status.statusCode = StatusReady;
        status.statusText = L"Game started. Press START to open another client.";
    });
    if (state.window)
        ShowWindow(state.window, SW_MINIMIZE);
}

// Closes and drops the handles of clients that ended; the others keep their order.
void reapEndedClients(std::vector<UniqueHandle>& processes)
{
    for (auto it = processes.begin(); it != processes.end();) {
        const DWORD wait = WaitForSingleObject(it->get(), 0);
        if (wait == WAIT_FAILED)
            fail("Cannot inspect the launched game process.");
        it = wait == WAIT_OBJECT_0 ? processes.erase(it) : it + 1;
    }
}

void publishClientCount(const GameStartState& state, const Progress& snapshot)
{
    const bool ready = snapshot.stamps && snapshot.gameExecutableDigest.size() == digestHexLength &&
                       snapshot.manifestDigest.size() == digestHexLength &&
                       !journalPending(state.settings.installationFolder);
    const bool running = !state.clients.processes.empty();
    changeStatus(state, [&](Progress& status) {
        status.readyToStart = ready;
        status.failed = false;
        status.statusCode = ready ? StatusReady : StatusPreparing;
        status.statusText = running ? L"Game clients are running. START opens another client."
                                    : L"Game closed. Press START to verify and play.";
    });
}

} // namespace

void startGameClient(const GameStartState& state)
{
    try {
        startVerifiedClient(state);
    } catch (const std::exception& e) {
        publishFailure(state, e.what());
    }
}

void watchLaunchedClients(const GameStartState& state, bool force)
{
    const std::uint64_t now = GetTickCount64();
    if (state.busy.load())
        return;
    if (!force && now - state.clients.lastWatchTick < watchIntervalMs)
        return;
    state.clients.lastWatchTick = now;
    try {
        reapEndedClients(state.clients.processes);
        // A start waiting for its ticket keeps the window answering, and its status keeps START
        // and Game Settings refused until it is over: a changed count is told by the first
        // watch after it.
        const Progress snapshot = statusSnapshot(state);
        if (snapshot.statusCode == StatusStarting)
            return;
        if (state.clients.processes.size() != state.clients.lastSeenCount)
            publishClientCount(state, snapshot);
        state.clients.lastSeenCount = state.clients.processes.size();
    } catch (const std::exception& e) {
        publishFailure(state, e.what());
    }
}

} // namespace Zelto
