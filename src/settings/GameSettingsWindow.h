#pragma once

#include "config/UpdateSettings.h"

#include <windows.h>

#include <atomic>

// The modal window in which the player changes the game's resolution, window mode and sound
// volumes. Windows only.
namespace Zelto {

// Shows the window over owner, which is disabled before anything of the window can show (an
// error box included) and stays so until the window is gone, then comes back to the front.
// Reads the installation's settings file when it opens (an unreadable file shows why and opens
// nothing) and saves it on Save, refused while busy is set or a game client of the installation
// runs. Runs its own message loop on the calling (window) thread.
void showGameSettings(HWND owner, const UpdateSettings& installation, const std::atomic<bool>& busy);

} // namespace Zelto
