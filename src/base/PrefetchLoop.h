#pragma once

#include "base/Callbacks.h"
#include "base/Cancellation.h"

#include <cstdint>

namespace Zelto {

// Runs fetch(i) for every index 0 to count-1 on a thread of its own, one after another, and
// use(i) on the calling thread in index order, each once fetch(i) has returned. fetch(i + 1) runs
// while use(i) does; fetch(i + 2) waits until use(i) has returned, so at most two fetched items
// are held at a time. The first failure of either side sets stop and is re-raised on the calling
// thread once the fetching thread has ended: fetch hands stop to whatever it waits on, and use
// checks it where it can give up. While the calling thread waits for a fetch it watches cancel,
// which ends the loop with the cancellation sentence.
void prefetchForIndex(std::uint32_t count, const IndexBody& fetch, const IndexBody& use,
                      const CancellationFlag& cancel, CancellationFlag& stop);

} // namespace Zelto
