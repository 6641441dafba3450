#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// When a transfer that still moves is too slow to go on. The platform's receive time-out only
// sees silence: a server that trickles one byte every few seconds resets it forever. Kept apart
// from the WinHTTP client so that it builds and runs natively as well.
namespace Zelto {

struct SlowTransferLimits {
    std::chrono::milliseconds window;
    std::uint64_t minimumBytes; // at least this much must arrive in every window
};

// About 137 bytes a second averaged over half a minute: thirty times below the slowest link a
// player still plays on (a throttled mobile tariff of 32 kbit/s brings 120 KB in 30 s), while a
// trickle of a byte a second is ended within about half a minute of the body's start. A window
// of 30 s is twice the receive time-out, so a working link that pauses briefly never meets it.
inline constexpr SlowTransferLimits slowTransferLimits{std::chrono::seconds(30), 4096};

// The limits the HTTP client applies: slowTransferLimits. Defined with the request time-outs in
// TransferLimitsInUse.cpp, so that a test build of the launcher can link shorter ones in its
// place (an object of the executable wins over the library member) and end a drip in seconds.
SlowTransferLimits slowTransferLimitsInUse();

// Watches one body. Nothing is judged before a whole window has passed since the body started;
// from then on, a transfer whose last window brought fewer than the minimum is too slow.
class SlowTransferRule {
public:
    explicit SlowTransferRule(SlowTransferLimits limits);

    // Asked whenever the transport hands control back: bytes arrived, or a read timed out.
    // elapsed counts from the start of the body (never decreasing between calls); total is the
    // number of body bytes that had arrived by then.
    bool tooSlow(std::chrono::milliseconds elapsed, std::uint64_t total);

private:
    struct Sample {
        std::chrono::milliseconds at;
        std::uint64_t total;
    };

    SlowTransferLimits limits_;
    // Totals at known times, oldest first; the front is the newest one at or before the start
    // of the current window. At most one per thirty-second of a window is kept, so a fast
    // transfer does not grow it; a skipped sample only makes the rule more lenient.
    std::deque<Sample> samples_;
};

// The rule on the steady clock of one body, counted from when the pace is made.
class BodyPace {
public:
    explicit BodyPace(SlowTransferLimits limits) : rule_(limits) {}

    // total: the body bytes that have arrived so far.
    bool tooSlow(std::uint64_t total)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        return rule_.tooSlow(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed), total);
    }

private:
    SlowTransferRule rule_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace Zelto
