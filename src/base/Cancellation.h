#pragma once

#include "base/UserError.h"

#include <atomic>

namespace Zelto {

// Set only by the window, cleared only by the update controller.
using CancellationFlag = std::atomic<bool>;

inline constexpr char cancelledMessage[] = "Update cancelled. Your installed client was preserved.";

// A run stopped because the flag was set: not a failure, though it reads like one to the
// player. Its own type, so a caller tells it apart without comparing text.
class CancelledError : public UserError {
public:
    CancelledError() : UserError(cancelledMessage) {}
};

// The check every long loop makes at the points where stopping is safe.
inline void throwIfCancelled(const CancellationFlag& cancel)
{
    if (cancel.load())
        throw CancelledError();
}

} // namespace Zelto
