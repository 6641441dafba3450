#include "net/SlowTransferRule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zelto {
namespace {

using std::chrono::milliseconds;

// The rule is asked at each arrival and at each receive time-out; an event is one such look.
struct Look {
    std::int64_t atMs;
    std::uint64_t total;
};

struct PaceCase {
    const char* name;
    std::vector<Look> looks;
    std::optional<std::size_t> cutAt; // index of the first look that ends the transfer
};

// Looks every periodMs from firstMs to lastMs, adding bytesPerLook each time, after startTotal.
std::vector<Look> steady(std::int64_t firstMs, std::int64_t lastMs, std::int64_t periodMs, std::uint64_t bytesPerLook,
                         std::uint64_t startTotal = 0)
{
    std::vector<Look> looks;
    std::uint64_t total = startTotal;
    for (std::int64_t at = firstMs; at <= lastMs; at += periodMs)
        looks.push_back({at, total += bytesPerLook});
    return looks;
}

std::vector<Look> operator+(std::vector<Look> first, const std::vector<Look>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<Look> thirtyTwoKbitWithPauses()
{
    // 4,000 bytes a second for 10 s, then 14 s without a byte, for ten minutes.
    std::vector<Look> looks;
    std::uint64_t total = 0;
    for (std::int64_t cycle = 0; cycle < 600'000; cycle += 24'000)
        for (std::int64_t second = 1; second <= 10; ++second)
            looks.push_back({cycle + second * 1000, total += 4000});
    return looks;
}

std::vector<PaceCase> paceCases()
{
    // 40 s at 10,000 bytes a second, ending with 400,000 bytes at 40 s.
    const auto goodStart = steady(1000, 40'000, 1000, 10'000);
    return {
        {"steady 150 bytes a second for ten minutes is kept", steady(1000, 600'000, 1000, 150), std::nullopt},
        {"a 32 kbit/s link pausing 14 s after every 10 s is kept", thirtyTwoKbitWithPauses(), std::nullopt},
        {"a byte every two seconds is cut at the first look after 30 s", steady(2000, 100'000, 2000, 1), 14},
        {"a stall after a good start is cut at the time-out that ends the window",
         goodStart + std::vector<Look>{{54'000, 400'001}, {68'000, 400'002}, {83'000, 400'002}}, 42},
        {"a trickle after a good start is cut once the window holds only the trickle",
         goodStart + steady(41'000, 120'000, 1000, 10, 400'000), 69},
        {"a burst after a 14 s stall is kept", steady(0, 14'000, 14'000, 0) + steady(28'000, 600'000, 14'000, 65'536),
         std::nullopt},
        {"a burst ending a stall past the first window is kept",
         goodStart + std::vector<Look>{{54'000, 400'000}, {68'000, 1'000'000}}, std::nullopt},
        {"nothing is judged before a whole window: silence up to 29.999 s is kept", {{29'999, 0}}, std::nullopt},
        {"the boundary: exactly the minimum in the first window is kept", {{10'000, 2000}, {30'000, 4096}},
         std::nullopt},
        {"the boundary: one byte less is cut", {{10'000, 2000}, {30'000, 4095}}, 1},
        {"the boundary: the minimum in a later window is kept",
         goodStart + std::vector<Look>{{70'000, 404'096}}, std::nullopt},
        {"the boundary: one byte less in a later window is cut", goodStart + std::vector<Look>{{70'000, 404'095}},
         40},
    };
}

std::optional<std::size_t> firstCut(const std::vector<Look>& looks)
{
    SlowTransferRule rule(slowTransferLimits);
    for (std::size_t i = 0; i < looks.size(); ++i)
        if (rule.tooSlow(milliseconds(looks[i].atMs), looks[i].total))
            return i;
    return std::nullopt;
}

TEST(SlowTransferRule, CutsOnlyAWindowThatBroughtTooLittle)
{
    for (const auto& c : paceCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstCut(c.looks), c.cutAt);
    }
}

TEST(SlowTransferRule, ShorterLimitsCutADripSooner)
{
    // A byte every 100 ms against a window of 2 s: the first look at 2 s ends it.
    SlowTransferRule rule({milliseconds(2000), 4096});
    std::int64_t at = 100;
    for (std::uint64_t total = 1; at < 2000; at += 100, ++total)
        ASSERT_FALSE(rule.tooSlow(milliseconds(at), total));
    EXPECT_TRUE(rule.tooSlow(milliseconds(at), 20));
}

} // namespace
} // namespace Zelto
