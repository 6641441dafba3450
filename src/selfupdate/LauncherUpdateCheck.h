#pragma once

#include "update/Progress.h"
#include "config/UpdateSettings.h"

// The launcher self-update check that starts every windowed update run. Windows only.
namespace Zelto {

// Asks the launcher update server below settings.launcherUpdateUrl for a newer signed launcher
// build. When there is one, downloads and verifies it into a private update folder, commits the
// recovery journal and hands over to a replacement helper; true then means the helper has
// acknowledged and the caller must close the launcher now. False means no launcher update is
// due (none configured, none published, none newer, an unfinished replacement still pending,
// or the published build failed to replace this launcher less than a day ago) and the client
// update may go on. Fails with the sentence of whatever stopped it, after a failed replacement
// with the helper's own sentence; nothing of a refused download stays behind.
bool checkLauncherUpdate(const UpdateSettings& settings, const CancellationFlag& cancel,
                         const ProgressCallback& onProgress);

} // namespace Zelto
