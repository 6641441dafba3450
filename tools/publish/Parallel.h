#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelto::Publish {

inline constexpr std::size_t streamBlock = 1 << 20;

// Runs body(i, buffer) for every i in [0, count) on up to eight threads, each with its own
// block buffer of streamBlock bytes, so memory stays fixed whatever the sizes of the files. The
// first failure stops the others from taking new work and is raised once all have stopped.
template <typename Body>
void forEachInParallel(std::size_t count, Body body)
{
    const std::size_t workers = std::min<std::size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        std::vector<char> buffer(streamBlock);
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                body(i, buffer);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < workers; ++t)
            threads.emplace_back(work);
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Zelto::Publish
