/*
 * Judges a transfer's pace by comparing its running total with the total sampled around the
 * window's start.
 */
#include "net/SlowTransferRule.h"

namespace Zelto {
namespace {

constexpr int samplesPerWindow = 32;

} // namespace

SlowTransferRule::SlowTransferRule(SlowTransferLimits limits) : limits_(limits), samples_{{{}, 0}} {}

bool SlowTransferRule::tooSlow(std::chrono::milliseconds elapsed, std::uint64_t total)
{
    const auto windowStart = elapsed - limits_.window;
    // Tests the second sample, not the first, so the front stays at or before the window's start
    // and the queue never empties.
    while (samples_.size() > 1 && samples_[1].at <= windowStart)
        samples_.pop_front();
    if (elapsed - samples_.back().at >= limits_.window / samplesPerWindow)
        samples_.push_back({elapsed, total});
    return windowStart >= std::chrono::milliseconds::zero() && total - samples_.front().total < limits_.minimumBytes;
}

} // namespace Zelto
