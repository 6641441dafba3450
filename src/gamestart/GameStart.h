#pragma once

#include "update/Progress.h"
#include "base/UniqueHandle.h"
#include "config/UpdateSettings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The START handler proper and the watch over the game clients it started. Both run on the
// window thread only. Windows only.
namespace Zelto {

// The game processes this launcher started, owned until they are seen to end. Tearing the
// list down closes the handles and leaves the processes running.
struct LaunchedClients {
    std::vector<UniqueHandle> processes;
    std::size_t lastSeenCount = 0;
    std::uint64_t lastWatchTick = 0;
};

// The parts of the window state that the game start and the watch read and change.
struct GameStartState {
    const UpdateSettings& settings;
    std::mutex& statusMutex;
    Progress& status;           // read and changed only under statusMutex
    const std::atomic<bool>& busy;
    std::atomic<bool>& redraw;
    LaunchedClients& clients;
    HWND window = nullptr;      // minimised once a client started; may be null
};

// Starts one game client if the verified client is ready, and reports the outcome in the
// status record: 5 "Game started. Press START to open another client." or 8 with the failure's
// sentence. Never raises.
void startGameClient(const GameStartState& state);

// Reaps ended clients and, when their number changed, moves the status to 5 or 1 with the
// running or closed wording. Does nothing while an update run is busy, nor, unless forced,
// within 1,000 ms of its last run. While a start is under way (status 6) it only reaps: the
// first watch after the start tells the change. Never raises: a failed wait ends in status 8.
void watchLaunchedClients(const GameStartState& state, bool force);

} // namespace Zelto
