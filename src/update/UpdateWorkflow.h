#pragma once

#include "config/UpdateSettings.h"
#include "update/Progress.h"

namespace Zelto {

// One complete update or repair run of the game client. Returns normally only when the client
// folder was verified against the signed release; the last Progress handed to onProgress is the
// result. Fails with the user's sentence otherwise.
void runClientUpdate(const UpdateSettings& settings, const CancellationFlag& cancel,
                     const ProgressCallback& onProgress);

} // namespace Zelto
