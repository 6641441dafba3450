#pragma once

#include "update/Progress.h"
#include "base/UniqueHandle.h"
#include "config/UpdateSettings.h"
#include "net/RequestCallThread.h"

#include <filesystem>

// Starting the game with a fresh launch ticket in a private launch context. Windows only.
namespace Zelto {

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

// The installation folder joined with the game executable name.
std::filesystem::path gameExecutablePath(const UpdateSettings& settings);

// Fetches and checks a ticket (waiting for the admission endpoint as waiting says), compares its
// digests with the verified ones in snapshot and with the two loader modules on disk, and starts
// the game executable with the ticket in an unnamed inherited section, its handle value in
// ZELTO_LAUNCH_CONTEXT and no other inherited handle. Fails with the player's sentence;
// everything it created is released on every path.
void launchAuthorizedClient(const UpdateSettings& settings, const Progress& snapshot, const CallWaiting& waiting,
                            StartedProcess& started);

} // namespace Zelto
