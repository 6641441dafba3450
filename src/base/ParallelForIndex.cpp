/*
 * Runs a body over a range of indices, in place for small counts and on threads for larger ones.
 * The workers share one SharedIndexLoop on the caller's stack, so they must all be joined before
 * parallelForIndex leaves, by return or by exception.
 */
#include "base/ParallelForIndex.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelto {
namespace {

class SharedIndexLoop {
public:
    SharedIndexLoop(std::uint32_t count, const IndexBody& body) : count_(count), body_(body) {}

    void work()
    {
        while (!stop_.load()) {
            // Each fetch_add hands out a different number, so no index runs twice; a worker that
            // draws count_ or more is finished.
            const std::uint32_t index = next_.fetch_add(1);
            if (index >= count_)
                return;
            try {
                body_(index);
            } catch (...) {
                recordFailure(std::current_exception());
                return;
            }
        }
    }

    void stop() { stop_.store(true); }

    void rethrowFailure()
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void recordFailure(std::exception_ptr failure)
    {
        {
            // Several bodies may fail at the same time; the first to get the lock is kept.
            std::lock_guard lock(failureMutex_);
            if (!failure_)
                failure_ = std::move(failure);
        }
        stop_.store(true);
    }

    const std::uint32_t count_;
    const IndexBody& body_;
    std::atomic<std::uint32_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

void joinAll(std::vector<std::thread>& workers)
{
    for (auto& worker : workers)
        worker.join();
}

} // namespace

void parallelForIndex(std::uint32_t count, const IndexBody& body)
{
    if (count < parallelThreshold) {
        for (std::uint32_t index = 0; index < count; ++index)
            body(index);
        return;
    }

    SharedIndexLoop loop(count, body);
    std::vector<std::thread> workers;
    workers.reserve(parallelWorkerCount);
    try {
        for (unsigned i = 0; i < parallelWorkerCount; ++i)
            workers.emplace_back([&loop] { loop.work(); });
    } catch (...) {
        // Starting a thread failed. Those already running must be joined, as destroying a joinable
        // std::thread ends the process.
        loop.stop();
        joinAll(workers);
        throw;
    }
    joinAll(workers);
    // Reads the failure without the lock, which is sound only after the joins.
    loop.rethrowFailure();
}

} // namespace Zelto
