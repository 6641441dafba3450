#pragma once

#include "config/UpdateSettings.h"
#include "update/Progress.h"

namespace Zelto {

// Cancelled while the final verification reads the files just installed: they stay in place.
inline constexpr char cancelledAfterInstallMessage[] =
    "Update cancelled after the new files were installed. The next update verifies them.";

// One complete update or repair run of the game client. Returns normally only when the client
// folder was verified against the signed release; the last Progress handed to onProgress is the
// result. Fails with the user's sentence otherwise.
void runClientUpdate(const UpdateSettings& settings, const CancellationFlag& cancel,
                     const ProgressCallback& onProgress);

} // namespace Zelto
