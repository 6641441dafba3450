#include "update/RetryPolicy.h"

#include <thread>

namespace Zelto {
namespace {

constexpr int pausesBetweenAttempts = 10;

void waitBeforeRetry(const CancellationFlag& cancel, std::chrono::milliseconds pause)
{
    for (int i = 0; i < pausesBetweenAttempts; ++i) {
        throwIfCancelled(cancel);
        std::this_thread::sleep_for(pause);
    }
}

} // namespace

void withDownloadRetries(const CancellationFlag& cancel, const std::function<void()>& attempt,
                         std::chrono::milliseconds pause)
{
    for (int number = 1;; ++number) {
        try {
            attempt();
            return;
        } catch (...) {
            if (number == downloadAttempts || cancel.load())
                throw;
        }
        waitBeforeRetry(cancel, pause);
    }
}

} // namespace Zelto
