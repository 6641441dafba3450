/*
 * Keeps a sliding window of byte counts and derives the speed from its two ends. Calls between
 * samples return the stored result, and idle calls clear it.
 */
#include "ui/DownloadSpeedMeter.h"

namespace Zelto {
namespace {

constexpr std::uint64_t restartAfterMs = 2500;
constexpr std::uint64_t sampleEveryMs = 250;
constexpr std::uint64_t averageOverMs = 2000;

} // namespace

double DownloadSpeedMeter::measure(bool downloading, std::uint64_t nowMs, std::uint64_t transferredBytes)
{
    if (!downloading) {
        reset();
        return measured_;
    }
    const Sample sample{nowMs, transferredBytes};
    // The backward checks come before the subtraction, which is unsigned and would wrap to a huge
    // gap.
    if (samples_.empty() || nowMs < samples_.back().tickMs || transferredBytes < samples_.back().bytes
        || nowMs - samples_.back().tickMs > restartAfterMs) {
        restartAt(sample);
        return measured_;
    }
    if (nowMs - samples_.back().tickMs < sampleEveryMs)
        return measured_;

    samples_.push_back(sample);
    if (nowMs >= averageOverMs) {
        // The front goes only when its successor is also 2000 ms old, so the samples still span
        // the averaging time.
        while (samples_.size() > 2 && samples_[1].tickMs <= nowMs - averageOverMs)
            samples_.pop_front();
    }
    const Sample& oldest = samples_.front();
    measured_ = nowMs == oldest.tickMs
        ? 0.0
        : static_cast<double>(transferredBytes - oldest.bytes) * 1000.0 / static_cast<double>(nowMs - oldest.tickMs);
    return measured_;
}

void DownloadSpeedMeter::reset()
{
    samples_.clear();
    measured_ = 0.0;
}

void DownloadSpeedMeter::restartAt(const Sample& sample)
{
    samples_.clear();
    samples_.push_back(sample);
    measured_ = 0.0;
}

} // namespace Zelto
