#pragma once

#include <cstdint>
#include <deque>

// The download speed that the window shows, measured from the run's received byte count once
// per timer tick. Portable.
namespace Zelto {

class DownloadSpeedMeter {
public:
    // One tick. downloading: a run is busy and its status is downloading; nowMs: a monotonic
    // millisecond clock; transferredBytes: the bytes received so far in this run. Returns the
    // measured speed in bytes per second, averaged over roughly the last two seconds. It
    // changes at most every 250 ms, falls to 0 within about 2.5 s once the count stops
    // growing, and starts again from 0 after a gap of more than 2.5 s between ticks.
    double measure(bool downloading, std::uint64_t nowMs, std::uint64_t transferredBytes);

    // Forgets every sample (a new run starts).
    void reset();

    double measured() const { return measured_; }

private:
    struct Sample {
        std::uint64_t tickMs;
        std::uint64_t bytes;
    };

    void restartAt(const Sample& sample);

    std::deque<Sample> samples_;
    double measured_ = 0.0;
};

} // namespace Zelto
