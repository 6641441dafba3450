#pragma once

#include "base/Callbacks.h"

#include <cstdint>

namespace Zelto {

// Runs body for every index 0 to count-1. Up to 15 indices run in order on the calling thread;
// from 16 on, eight worker threads take indices from a shared counter. The first failure stops
// the loop from starting further indices (bodies already running finish) and is re-raised on the
// calling thread once every worker has ended.
void parallelForIndex(std::uint32_t count, const IndexBody& body);

// The number of worker threads used for large loops.
inline constexpr unsigned parallelWorkerCount = 8;
inline constexpr std::uint32_t parallelThreshold = 16;

} // namespace Zelto
