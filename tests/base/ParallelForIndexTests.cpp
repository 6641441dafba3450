#include "base/ParallelForIndex.h"

#include <gtest/gtest.h>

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

// Lets bodies wait for each other, with a time-out so that a broken loop fails instead of hanging.
class Rendezvous {
public:
    void arrive()
    {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
    }
    int arrived()
    {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(ParallelForIndex, FewIndicesRunInOrderOnTheCallingThread)
{
    for (std::uint32_t count : {0u, 1u, 15u}) {
        std::vector<std::uint32_t> order;
        std::set<std::thread::id> threads;
        parallelForIndex(count, [&](std::uint32_t index) {
            order.push_back(index);
            threads.insert(std::this_thread::get_id());
        });
        ASSERT_EQ(order.size(), count);
        for (std::uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(order[i], i);
        if (count > 0) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
        }
    }
}

TEST(ParallelForIndex, FailureOnTheCallingThreadEndsTheLoopAtOnce)
{
    std::vector<std::uint32_t> ran;
    try {
        parallelForIndex(10, [&](std::uint32_t index) {
            ran.push_back(index);
            if (index == 2)
                throw std::runtime_error("third failed");
        });
        FAIL() << "failure swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "third failed");
    }
    EXPECT_EQ(ran, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ParallelForIndex, SixteenIndicesRunOnEightWorkersAtOnce)
{
    Rendezvous started;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> seen(16, 0);
    parallelForIndex(16, [&](std::uint32_t index) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++seen[index];
        }
        started.arrive();
        // The first eight bodies only finish once all eight run together.
        EXPECT_TRUE(started.waitFor(8));
    });
    EXPECT_EQ(threads.size(), parallelWorkerCount);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(seen, std::vector<int>(16, 1));
}

TEST(ParallelForIndex, EveryIndexOfALargeLoopRunsExactlyOnce)
{
    std::vector<std::atomic<int>> seen(100000);
    parallelForIndex(100000, [&](std::uint32_t index) { seen[index].fetch_add(1); });
    for (auto& count : seen)
        ASSERT_EQ(count.load(), 1);
}

TEST(ParallelForIndex, FirstFailureIsReRaisedAndNoFurtherIndexStarts)
{
    Rendezvous started;
    std::atomic<bool> firstThrown{false};
    try {
        parallelForIndex(1000, [&](std::uint32_t index) {
            started.arrive();
            if (index == 0) {
                ASSERT_TRUE(started.waitFor(8));
                firstThrown = true;
                throw std::runtime_error("first");
            }
            while (!firstThrown)
                std::this_thread::sleep_for(1ms);
            // Give the loop time to record the failure before this body returns.
            std::this_thread::sleep_for(50ms);
            if (index == 1)
                throw std::runtime_error("second");
        });
        FAIL() << "failure swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(started.arrived(), 8) << "bodies started after the failure";
}

} // namespace
} // namespace Zelto
