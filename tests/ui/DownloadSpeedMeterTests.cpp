#include "ui/DownloadSpeedMeter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Zelto {
namespace {

struct Tick {
    bool downloading;
    std::uint64_t nowMs;
    std::uint64_t bytes;
    double expected;
};

void runTicks(DownloadSpeedMeter& meter, std::initializer_list<Tick> ticks)
{
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(testing::Message() << "tick at " << tick.nowMs << " ms, " << tick.bytes << " bytes");
        EXPECT_DOUBLE_EQ(meter.measure(tick.downloading, tick.nowMs, tick.bytes), tick.expected);
    }
}

TEST(DownloadSpeedMeter, MeasuresOverTheSamplesAndAddsAtMostOneEvery250Ms)
{
    DownloadSpeedMeter meter;
    runTicks(meter, {
        {true, 10'000, 0, 0.0},           // first sample: nothing to compare with
        {true, 10'100, 50'000, 0.0},      // under 250 ms: no sample, speed unchanged
        {true, 10'249, 90'000, 0.0},
        {true, 10'250, 100'000, 400'000.0}, // 100,000 bytes in 250 ms
        {true, 10'400, 400'000, 400'000.0}, // unchanged until 250 ms after the newest sample
        {true, 10'500, 500'000, 1'000'000.0},
        {true, 10'500, 500'000, 1'000'000.0}, // a repeated tick changes nothing
    });
}

TEST(DownloadSpeedMeter, KeepsAboutTheLastTwoSeconds)
{
    DownloadSpeedMeter meter;
    // 1,000 bytes per ms for 3 s, then 3,000 bytes per ms: after the change the average
    // drifts up and reaches the new rate once two seconds of the new rate were seen.
    std::uint64_t bytes = 0;
    for (std::uint64_t now = 20'000; now <= 23'000; now += 250) {
        meter.measure(true, now, bytes);
        bytes += 250'000;
    }
    bytes -= 250'000;
    EXPECT_DOUBLE_EQ(meter.measured(), 1'000'000.0);
    for (std::uint64_t now = 23'250; now <= 25'250; now += 250) {
        bytes += 750'000;
        meter.measure(true, now, bytes);
    }
    EXPECT_DOUBLE_EQ(meter.measured(), 3'000'000.0);
}

TEST(DownloadSpeedMeter, AQuietCounterFallsToZeroWithinTwoAndAHalfSeconds)
{
    DownloadSpeedMeter meter;
    std::uint64_t now = 5'000;
    std::uint64_t bytes = 0;
    for (; now < 8'000; now += 100)
        meter.measure(true, now, bytes += 10'000);
    EXPECT_GT(meter.measured(), 0.0);
    const std::uint64_t quietSince = now;
    for (; now <= quietSince + 2'500; now += 100)
        meter.measure(true, now, bytes);
    EXPECT_EQ(meter.measured(), 0.0);
}

TEST(DownloadSpeedMeter, StartsAgainAfterGapsAndOddInput)
{
    DownloadSpeedMeter meter;
    runTicks(meter, {
        {true, 1'000, 0, 0.0},
        {true, 1'500, 500'000, 1'000'000.0},
        {true, 4'001, 600'000, 0.0},        // more than 2.5 s since the newest sample
        {true, 4'501, 1'100'000, 1'000'000.0},
        {true, 4'800, 1'000, 0.0},          // the count went back: a new run's count
        {true, 5'300, 501'000, 1'000'000.0},
        {true, 5'000, 600'000, 0.0},        // the clock went back
        {true, 5'250, 850'000, 1'000'000.0},
        {false, 5'500, 900'000, 0.0},       // no longer downloading: forgotten
        {true, 5'750, 1'000'000, 0.0},
        {true, 6'000, 1'250'000, 1'000'000.0},
    });
    meter.reset();
    EXPECT_EQ(meter.measured(), 0.0);
    runTicks(meter, {{true, 6'250, 1'500'000, 0.0}});
}

TEST(DownloadSpeedMeter, EarlyClockValuesKeepEverySample)
{
    // Below 2,000 ms no sample is old enough to drop, and a tick at 0 is a valid start.
    DownloadSpeedMeter meter;
    runTicks(meter, {
        {true, 0, 0, 0.0},
        {true, 250, 1'000, 4'000.0},
        {true, 1'000, 2'000, 2'000.0},
        {true, 1'999, 3'998, 2'000.0},
    });
}

} // namespace
} // namespace Zelto
