// The update client against a loopback server that accepts a request and then falls silent:
// every wait ends by its own limit whether or not the platform fires its time-outs (Wine's
// WinHTTP never fires the receive time-out), and a cancellation ends it at once. This program
// carries the shorter limits of the impatient test builds (ImpatientTransferLimits.cpp).
#include "net/UpdateHttpClient.h"

#include "../support/SentenceOf.h"
#include "FaultServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace Zelto {
namespace {

using Testing::FaultServer;
using TestSupport::sentenceOf;

constexpr char cannotReach[] = "Cannot reach the update server. Check your connection and retry.";
constexpr char interrupted[] = "The download was interrupted. Retry to continue the update.";

std::uint64_t millisecondsSince(std::uint64_t start) { return GetTickCount64() - start; }

// Held responses stay held until released: each test releases what it held, so that no later
// test's release goes to them.
class RequestDeadlineTest : public testing::Test {
protected:
    void SetUp() override { server.reset(); }

    // The sentence the download of path failed with, and how long it took.
    std::pair<std::string, std::uint64_t> timedFailure(std::string_view path)
    {
        const auto start = GetTickCount64();
        const std::string sentence = sentenceOf([&] { get(path); });
        return {sentence, millisecondsSince(start)};
    }

    void get(std::string_view path)
    {
        client.download(server.url(), true, path, ~std::uint64_t{0}, [](const std::uint8_t*, std::uint32_t) {},
                        cancel);
    }

    // Cancels from another thread once the download has waited a moment, and returns the
    // download's sentence and how long it took to end after the cancellation.
    std::pair<std::string, std::uint64_t> cancelledFailure(std::string_view path)
    {
        auto download = std::async(std::launch::async, [&] { return sentenceOf([&] { get(path); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto cancelled = GetTickCount64();
        cancel = true;
        const std::string sentence = download.get();
        return {sentence, millisecondsSince(cancelled)};
    }

    FaultServer server;
    UpdateHttpClient client;
    CancellationFlag cancel{false};
    const RequestTimeouts limits = updateRequestTimeoutsInUse();
};

TEST_F(RequestDeadlineTest, AServerThatNeverSendsTheStatusLineCannotBeReached)
{
    server.script("/silent", R"([{"size": 1000, "hold": "headers"}])");
    const auto [sentence, elapsed] = timedFailure("silent");
    server.release();
    EXPECT_EQ(sentence, cannotReach);
    // Windows waits in the receive, Wine in the send, each no longer than its limit.
    EXPECT_GE(elapsed, std::uint64_t(limits.receive.count()) - 100);
    EXPECT_LT(elapsed, std::uint64_t((limits.untilSent() + limits.receive).count()) + 3000);

    // The client goes on to serve the next download.
    server.script("/after", R"([{"size": 1000}])");
    EXPECT_EQ(sentenceOf([&] { get("after"); }), "");
}

TEST_F(RequestDeadlineTest, ABodyThatFallsSilentEndsAsAnInterruptedDownload)
{
    server.script("/stalled", R"([{"size": 1000000, "hold": 1000}])");
    const auto [sentence, elapsed] = timedFailure("stalled");
    server.release();
    EXPECT_EQ(sentence, interrupted);
    EXPECT_GE(elapsed, std::uint64_t(limits.receive.count()) - 100);
    EXPECT_LT(elapsed, std::uint64_t(limits.receive.count()) + 3000);
}

TEST_F(RequestDeadlineTest, ACancellationEndsAPendingWaitAtOnce)
{
    struct Case {
        const char* name;
        const char* responses;
    };
    const Case cases[] = {
        {"waiting for the status line", R"([{"size": 1000, "hold": "headers"}])"},
        {"waiting for more of the body", R"([{"size": 1000000, "hold": 1000}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        cancel = false;
        server.script("/held", c.responses);
        const auto [sentence, afterCancel] = cancelledFailure("held");
        server.release();
        EXPECT_EQ(sentence, cancelledMessage);
        EXPECT_LT(afterCancel, 500u);
    }
}

} // namespace
} // namespace Zelto
