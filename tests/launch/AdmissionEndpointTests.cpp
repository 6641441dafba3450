// The ticket request over real WinHTTP to port 80 of the compiled deployment host, where the
// fault server answers (admission-endpoint.sh, mode "fault"): the one good answer, and every
// way an answer can be wrong.
#include "launch/AdmissionEndpoint.h"

#include "FaultServer.h"
#include "HostPath.h"
#include "BuildConstants.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <fstream>
#include <iterator>

namespace Zelto {
namespace {

using Testing::FaultServer;

constexpr char ticketPath[] = "/zelto-admission/ticket.php";

std::string servedFile(const std::string& relative)
{
    const auto file = TestSupport::hostPath(Testing::requiredEnvironment("ZELTO_FAULT_SERVER_ROOT") + relative);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string deploymentHost()
{
    const std::wstring_view host = BuildConstants::deploymentHost;
    return {host.begin(), host.end()}; // an ASCII host name or address
}

std::string bytesOf(const LaunchTicket& ticket)
{
    return {reinterpret_cast<const char*>(ticket.data()), ticket.size()};
}

class AdmissionEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { server.reset(); }
    FaultServer server;
};

TEST_F(AdmissionEndpointTest, AServedTicketIsFetchedAndChecked)
{
    LaunchTicket ticket{};
    ASSERT_TRUE(fetchLaunchTicket(ticket));
    EXPECT_EQ(bytesOf(ticket), servedFile(ticketPath));

    const auto log = server.log();
    ASSERT_EQ(log.requests.size(), 1u);
    const auto& request = log.requests[0];
    EXPECT_EQ(request.line, "GET /zelto-admission/ticket.php HTTP/1.1");
    EXPECT_EQ(request.port, 80);
    EXPECT_EQ(request.header("Cache-Control"), "no-store");
    EXPECT_EQ(request.header("User-Agent"), "QOR-Zelto-Admission/1");
    EXPECT_EQ(request.header("Host"), deploymentHost());
    EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST_F(AdmissionEndpointTest, EveryOtherAnswerIsRefused)
{
    struct Case {
        const char* name;
        const char* responses;
    };
    const Case cases[] = {
        {"515 bytes", R"([{"truncate": 515}])"},
        {"517 bytes", R"([{"file": "/tickets/long.bin"}])"},
        {"empty body", R"([{"text": ""}])"},
        {"302 to the ticket itself", R"([{"status": 302, "headers": {"Location": "/zelto-admission/ticket.php"}}])"},
        {"204", R"([{"status": 204}])"},
        {"503 from an endpoint that cannot sign", R"([{"status": 503, "text": ""}])"},
        {"200 with the ticket announced but cut", R"([{"cut_after": 300}])"},
        {"a ticket with a changed issuer-data byte", R"([{"file": "/tickets/tampered.bin"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.script(ticketPath, c.responses);
        LaunchTicket ticket{};
        EXPECT_FALSE(fetchLaunchTicket(ticket));
        EXPECT_EQ(server.log().requests.size(), 1u) << "no second request, no redirect followed";
    }
}

TEST_F(AdmissionEndpointTest, ATicketForAnotherReleaseIsStillAValidTicket)
{
    // Form and signature hold; only the game start compares the digests.
    server.script(ticketPath, R"([{"file": "/tickets/other-release.bin"}])");
    LaunchTicket ticket{};
    EXPECT_TRUE(fetchLaunchTicket(ticket));
    EXPECT_EQ(bytesOf(ticket), servedFile("/tickets/other-release.bin"));
}

TEST_F(AdmissionEndpointTest, AHeldBodyEndsInTheReceiveTimeOut)
{
    server.script(ticketPath, R"([{"hold": 100}])");
    const auto start = GetTickCount64();
    LaunchTicket ticket{};
    EXPECT_FALSE(fetchLaunchTicket(ticket));
    const auto elapsed = GetTickCount64() - start;
    server.release();
    // The receive time-out is 10 s; a hang would run into the test's own time-out instead.
    EXPECT_GE(elapsed, 9000u);
    EXPECT_LT(elapsed, 60000u);
}

// This test program carries the 2 s slow-transfer window of the impatient test builds
// (ImpatientTransferLimits.cpp), so that a drip is judged within seconds.
TEST_F(AdmissionEndpointTest, ADrippingBodyIsEndedByTheSlowTransferRule)
{
    // A byte every 100 ms keeps the receive time-out from ever firing; the whole ticket would
    // take 52 s to arrive.
    server.script(ticketPath, R"([{"drip_every_ms": 100}])");
    const auto start = GetTickCount64();
    LaunchTicket ticket{};
    EXPECT_FALSE(fetchLaunchTicket(ticket));
    const auto elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 2000u) << "ended before a whole window had passed";
    EXPECT_LT(elapsed, 10000u) << "the drip was read to its end";
}

TEST(AdmissionEndpointClock, UnixSecondsAgreeWithTheRuntimeClock)
{
    const auto runtime = std::uint64_t(std::time(nullptr));
    const auto now = unixSecondsNow();
    EXPECT_LE(runtime, now);
    EXPECT_LE(now - runtime, 2u);
}

} // namespace
} // namespace Zelto
