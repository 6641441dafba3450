/*
 * Runs two steps over the same indices in order, fetch on a second thread and use on the calling
 * one, with fetch kept at most one index ahead of the index in use. Both threads meet in
 * PrefetchState, where the counters and the first failure are guarded by one mutex and every
 * change wakes the other side.
 */
#include "base/PrefetchLoop.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace Zelto {
namespace {

// How often the calling thread looks at the cancellation flag while a fetch keeps it waiting:
// the fetch itself only watches stop.
constexpr std::chrono::milliseconds cancelLookInterval(20);

// How far each side has come, and the first failure.
class PrefetchState {
public:
    PrefetchState(std::uint32_t count, CancellationFlag& stop) : count_(count), stop_(stop) {}

    // The fetching thread's whole work; never lets a failure leave it.
    void fetchAll(const IndexBody& fetch)
    {
        try {
            for (std::uint32_t index = 0; index < count_ && waitForRoom(index); ++index) {
                fetch(index);
                advance(fetched_);
            }
        } catch (...) {
            recordFailure(std::current_exception());
        }
    }

    void useAll(const IndexBody& use, const CancellationFlag& cancel)
    {
        try {
            for (std::uint32_t index = 0; index < count_ && waitForFetch(index, cancel); ++index) {
                use(index);
                advance(used_);
            }
        } catch (...) {
            recordFailure(std::current_exception());
        }
    }

    void rethrowFailure() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    // False once the loop stops.
    bool waitForRoom(std::uint32_t index)
    {
        std::unique_lock lock(mutex_);
        // With nothing used yet, indices 0 and 1 may be fetched; index 2 waits until index 0 has
        // been used.
        changed_.wait(lock, [&] { return index < used_ + 2 || failure_; });
        return !failure_;
    }

    bool waitForFetch(std::uint32_t index, const CancellationFlag& cancel)
    {
        std::unique_lock lock(mutex_);
        // A cancellation exception leaves through here while the lock is held; unwinding releases
        // it before useAll's handler locks the mutex again in recordFailure.
        while (!changed_.wait_for(lock, cancelLookInterval, [&] { return index < fetched_ || failure_; }))
            throwIfCancelled(cancel);
        // After a failure, items already fetched but not yet used are dropped.
        return !failure_;
    }

    void advance(std::uint32_t& done)
    {
        std::lock_guard lock(mutex_);
        ++done;
        changed_.notify_all();
    }

    void recordFailure(std::exception_ptr failure)
    {
        std::lock_guard lock(mutex_);
        // A fetch that ends with an error because stop was set must not replace the failure that
        // caused the stop.
        if (!failure_)
            failure_ = std::move(failure);
        stop_.store(true);
        changed_.notify_all();
    }

    const std::uint32_t count_;
    CancellationFlag& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t fetched_ = 0;
    std::uint32_t used_ = 0;
    std::exception_ptr failure_;
};

} // namespace

void prefetchForIndex(std::uint32_t count, const IndexBody& fetch, const IndexBody& use,
                      const CancellationFlag& cancel, CancellationFlag& stop)
{
    PrefetchState state(count, stop);
    std::thread fetching([&] { state.fetchAll(fetch); });
    state.useAll(use, cancel);
    // Always reached, since useAll keeps failures in the state instead of throwing them. It waits
    // for a fetch still under way.
    fetching.join();
    state.rethrowFailure();
}

} // namespace Zelto
