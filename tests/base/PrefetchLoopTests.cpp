#include "base/PrefetchLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Zelto {
namespace {

using namespace std::chrono_literals;

// Waits, as a download or a cut would, until the loop is stopped; fails the test after 10 s.
bool waitForStop(const CancellationFlag& stop)
{
    for (int i = 0; i < 10'000 && !stop.load(); ++i)
        std::this_thread::sleep_for(1ms);
    return stop.load();
}

TEST(PrefetchForIndex, FetchesTheNextItemOnItsOwnThreadWhileOneIsUsedAndHoldsAtMostTwo)
{
    const CancellationFlag cancel{false};
    CancellationFlag stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> fetchThreads;
    std::vector<std::uint32_t> used;
    int held = 0;
    int mostHeld = 0;
    prefetchForIndex(
        6,
        [&](std::uint32_t) {
            std::lock_guard lock(mutex);
            fetchThreads.insert(std::this_thread::get_id());
            mostHeld = std::max(mostHeld, ++held);
            changed.notify_all();
        },
        [&](std::uint32_t index) {
            std::unique_lock lock(mutex);
            if (index < 5) {
                EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return held == 2; })) << "nothing fetched ahead";
                // Time for a fetch too many to show.
                lock.unlock();
                std::this_thread::sleep_for(20ms);
                lock.lock();
            }
            --held;
            used.push_back(index);
        },
        cancel, stop);
    EXPECT_EQ(used, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mostHeld, 2);
    ASSERT_EQ(fetchThreads.size(), 1u);
    EXPECT_NE(*fetchThreads.begin(), std::this_thread::get_id());
    EXPECT_FALSE(stop.load());
}

// The failing side fails while the other waits on stop, and nothing is fetched afterwards.
TEST(PrefetchForIndex, TheFirstFailureOfEitherSideStopsTheOtherAndIsReRaised)
{
    for (const bool fetchFails : {true, false}) {
        SCOPED_TRACE(fetchFails ? "the second fetch fails while the first item is used"
                                : "the first use fails while the second item is fetched");
        const CancellationFlag cancel{false};
        CancellationFlag stop{false};
        std::atomic<int> fetches{0};
        std::atomic<bool> firstUseStarted{false};
        std::atomic<bool> otherSideStopped{false};
        const auto waitAsTheOtherSide = [&] {
            otherSideStopped = waitForStop(stop);
            throwIfCancelled(stop);
        };
        try {
            prefetchForIndex(
                5,
                [&](std::uint32_t index) {
                    ++fetches;
                    if (index == 1 && fetchFails) {
                        // A fetch that fails before the first use began would rightly end the
                        // loop without that use: this case is about the use that runs meanwhile.
                        while (!firstUseStarted)
                            std::this_thread::sleep_for(1ms);
                        throw std::runtime_error("fetch failed");
                    }
                    if (index == 1)
                        waitAsTheOtherSide();
                },
                [&](std::uint32_t) {
                    firstUseStarted = true;
                    if (fetchFails)
                        waitAsTheOtherSide();
                    while (fetches < 2)
                        std::this_thread::sleep_for(1ms);
                    throw std::runtime_error("use failed");
                },
                cancel, stop);
            ADD_FAILURE() << "failure swallowed";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), fetchFails ? "fetch failed" : "use failed");
        }
        EXPECT_TRUE(otherSideStopped.load());
        EXPECT_EQ(fetches.load(), 2);
    }
}

TEST(PrefetchForIndex, CancellingWhileAFetchKeepsTheCallerWaitingStopsIt)
{
    CancellationFlag cancel{false};
    CancellationFlag stop{false};
    bool fetchStopped = false;
    try {
        prefetchForIndex(
            2,
            [&](std::uint32_t) {
                cancel = true;
                fetchStopped = waitForStop(stop);
                throwIfCancelled(stop);
            },
            [](std::uint32_t) { ADD_FAILURE() << "used an item that was never fetched"; }, cancel, stop);
        ADD_FAILURE() << "cancellation swallowed";
    } catch (const CancelledError&) {
    }
    EXPECT_TRUE(fetchStopped);
}

} // namespace
} // namespace Zelto
