#pragma once

#include <atomic>
#include <stdexcept>

namespace Zelto {

// Set only by the window, cleared only by the update controller.
using CancellationFlag = std::atomic<bool>;

inline constexpr char cancelledMessage[] = "Update cancelled. Your installed client was preserved.";

// The check every long loop makes at the points where stopping is safe.
inline void throwIfCancelled(const CancellationFlag& cancel)
{
    if (cancel.load())
        throw std::runtime_error(cancelledMessage);
}

} // namespace Zelto
