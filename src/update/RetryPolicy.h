#pragma once

#include "update/Progress.h"

#include <chrono>
#include <functional>

namespace Zelto {

inline constexpr int downloadAttempts = 3;

// Runs attempt up to three times. A failure of any kind starts the next attempt after one second,
// waited as ten pauses, each preceded by a cancellation check that fails with cancelledMessage.
// The third failure, or a failure while the cancellation flag is set, goes on unchanged.
// pause is the length of one of the ten pauses; only tests shorten it.
void withDownloadRetries(const CancellationFlag& cancel, const std::function<void()>& attempt,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(100));

} // namespace Zelto
