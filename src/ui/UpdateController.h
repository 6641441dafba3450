#pragma once

#include "update/Progress.h"
#include "ui/LauncherWindow.h"

// Runs the window's update work on one worker thread at a time and carries its progress to
// the window. Windows only.
namespace Zelto {

// On the window thread: starts a run unless one is busy. launchAfterUpdate: the game starts
// when the run ends ready; quickCheckAllowed: an unchanged client may be confirmed from the last
// result's stamps. Every run that starts ends with exactly one WM_UPDATE_FINISHED posted to
// window.window, also when it cannot start. Returns at once; never throws.
void startUpdateRun(LauncherWindow& window, bool launchAfterUpdate, bool quickCheckAllowed) noexcept;

// A copy of the status record, taken under the status mutex.
Progress statusSnapshot(LauncherWindow& window);

// The progress callback of a windowed run: copies the record and raises the redraw flag.
void publishProgress(LauncherWindow& window, const Progress& progress);

// Marks the status record failed with this sentence (status code statusCode).
void publishFailure(LauncherWindow& window, std::string_view sentence, StatusCode statusCode);

inline constexpr char installationFolderChangedMessage[] =
    "Restart the launcher after changing the installation directory.";

} // namespace Zelto
