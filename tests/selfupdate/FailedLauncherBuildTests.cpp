#include "selfupdate/FailedLauncherBuild.h"

#include <gtest/gtest.h>

#include <string>

namespace Zelto {
namespace {

const std::string digest(64, 'c');
const std::string otherDigest(64, 'd');
constexpr std::uint64_t failedAt = 1'800'000'000;
constexpr std::uint64_t day = 24 * 60 * 60;

TEST(FailedLauncherBuild, ReadsWhatItWrites)
{
    const std::string text = composeFailedLauncherBuild({digest, failedAt});
    EXPECT_EQ(text, "ZELTO-LAUNCHER-FAILED-1\n" + digest + "\n1800000000\n");
    const auto read = parseFailedLauncherBuild(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->digest, digest);
    EXPECT_EQ(read->failedAt, failedAt);
}

TEST(FailedLauncherBuild, AnythingElseIsNoRecord)
{
    const std::string good = composeFailedLauncherBuild({digest, failedAt});
    for (const std::string& text : {
             std::string(),
             good.substr(0, good.size() - 1),                                  // no final line end
             "ZELTO-LAUNCHER-FAILED-2\n" + digest + "\n1\n",                    // another format
             "ZELTO-LAUNCHER-FAILED-1\r\n" + digest + "\n1\n",                  // CR kept
             "ZELTO-LAUNCHER-FAILED-1\n" + std::string(64, 'C') + "\n1\n",       // upper-case digest
             "ZELTO-LAUNCHER-FAILED-1\n" + digest.substr(1) + "\n1\n",          // short digest
             "ZELTO-LAUNCHER-FAILED-1\n" + digest + "\n\n",                     // no time
             "ZELTO-LAUNCHER-FAILED-1\n" + digest + "\n-1\n",                   // signed time
             "ZELTO-LAUNCHER-FAILED-1\n" + digest + "\n18446744073709551616\n", // beyond 64 bits
             good + "\n",                                                       // a fourth line
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseFailedLauncherBuild(text));
    }
}

TEST(FailedLauncherBuild, HoldsBackOnlyTheFailedExecutableForADay)
{
    const FailedLauncherBuild failed{digest, failedAt};
    const struct {
        const std::string& published;
        std::uint64_t now;
        bool heldBack;
    } cases[] = {
        {digest, failedAt, true},
        {digest, failedAt + day - 1, true},
        {digest, failedAt + day, false},       // a day has passed
        {otherDigest, failedAt, false},        // another build was published
        {digest, failedAt - 1, false},         // the clock went back before the failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(holdsBack(failed, c.published, c.now), c.heldBack);
    }
}

} // namespace
} // namespace Zelto
