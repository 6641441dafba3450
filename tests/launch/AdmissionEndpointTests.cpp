// The ticket request over real WinHTTP to port 80 of the compiled deployment host, where the
// fault server answers (admission-endpoint.sh, mode "fault"): the one good answer, every way an
// answer can be wrong, a server that never answers, and a wrong clock on either side.
#include "launch/AdmissionEndpoint.h"

#include "../support/SentenceOf.h"
#include "FaultServer.h"
#include "HostPath.h"
#include "BuildConstants.h"
#include "base/Cancellation.h"
#include "gamestart/WindowAnsweringWait.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace Zelto {
namespace {

using Testing::FaultServer;
using TestSupport::sentenceOf;

constexpr char ticketPath[] = "/zelto-admission/ticket.php";
constexpr char refusal[] = "Cannot obtain a valid game launch authorization. Please retry later.";
constexpr char wrongClock[] = "This computer's date and time are wrong: set them to be adjusted automatically in "
                              "the Windows settings, then press START again.";

// Reads the file from the fault server's own root, in binary mode so that line-end translation
// cannot alter a ticket. A file that cannot be opened gives an empty string, which then fails the
// comparison or the byte access of the caller.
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

// The explicit length keeps zero bytes inside the ticket from cutting the string short.
std::string bytesOf(const LaunchTicket& ticket)
{
    return {reinterpret_cast<const char*>(ticket.data()), ticket.size()};
}

// Reads the eight little-endian bytes at offset 16, highest first: bytes 01 02 followed by six
// zeros give 0x0201, or 513. at() throws on a ticket too short to hold the field, so an unreadable
// file cannot yield a made-up time.
std::uint64_t issuedAtOf(const std::string& ticket)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | std::uint8_t(ticket.at(16 + i));
    return value;
}

// Unix seconds as an HTTP date ("Wed, 16 Dec 2026 14:38:38 GMT").
std::string httpDate(std::uint64_t unixSeconds)
{
    // FILETIME counts 100 ns steps from 1601, and 11,644,473,600 seconds lie between that and the
    // Unix epoch. Unix second 0 therefore becomes 116,444,736,000,000,000 steps, split into two
    // 32-bit halves below.
    const std::uint64_t ticks = (unixSeconds + 11'644'473'600ULL) * 10'000'000;
    const FILETIME time{DWORD(ticks), DWORD(ticks >> 32)};
    SYSTEMTIME date{};
    FileTimeToSystemTime(&time, &date);
    // WinHTTP states this buffer size in bytes, hence the division to get a count of characters.
    wchar_t text[WINHTTP_TIME_FORMAT_BUFSIZE / sizeof(wchar_t)] = {};
    WinHttpTimeFromSystemTime(&date, text);
    return {text, text + wcslen(text)};
}

// Uses the tick count since system start, so an adjustment of the date and time during a test does
// not distort the measured span.
std::uint64_t millisecondsSince(std::uint64_t start) { return GetTickCount64() - start; }

// Each test gets a new fixture, and with it a cancel flag that is not set. The server outlives the
// single test, so SetUp resets it to keep an earlier test's script and log out of the next one.
class AdmissionEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { server.reset(); }

    TicketFetch fetch(LaunchTicket& ticket) { return fetchLaunchTicket(ticket, waitingUnless(cancel)); }

    FaultServer server;
    // Read through waitingUnless while a request is running. Setting it from the test's thread is
    // how a request in progress is given up.
    CancellationFlag cancel{false};
    // This test program carries the shorter limits of the impatient test builds
    // (ImpatientTransferLimits.cpp).
    RequestTimeouts limits = admissionRequestTimeoutsInUse();
};

TEST_F(AdmissionEndpointTest, AServedTicketIsFetchedAndChecked)
{
    LaunchTicket ticket{};
    ASSERT_EQ(fetch(ticket), TicketFetch::Valid);
    EXPECT_EQ(bytesOf(ticket), servedFile(ticketPath));

    const auto log = server.log();
    // Stops the test on a mismatch, because the next line takes the first request from the log.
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
    // The first two cases miss the ticket's 516 bytes by one on either side, so neither a short
    // nor an overlong body may pass. The last one has the right form and can be told apart only by
    // its signature check.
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
        // Clears the log as well, so that the count of one below belongs to this case alone; a
        // followed redirect or a retry would make it two.
        server.reset();
        server.script(ticketPath, c.responses);
        LaunchTicket ticket{};
        EXPECT_EQ(fetch(ticket), TicketFetch::Refused);
        EXPECT_EQ(server.log().requests.size(), 1u) << "no second request, no redirect followed";
    }
}

TEST_F(AdmissionEndpointTest, ATicketForAnotherReleaseIsStillAValidTicket)
{
    // Form and signature hold; only the game start compares the digests.
    server.script(ticketPath, R"([{"file": "/tickets/other-release.bin"}])");
    LaunchTicket ticket{};
    EXPECT_EQ(fetch(ticket), TicketFetch::Valid);
    EXPECT_EQ(bytesOf(ticket), servedFile("/tickets/other-release.bin"));
}

// Held responses stay held until released: each test releases what it held, so that no later
// test's release goes to them.
TEST_F(AdmissionEndpointTest, AServerThatNeverAnswersIsGivenUpByTheRequestsOwnLimits)
{
    struct Case {
        const char* name;
        const char* responses;
    };
    const Case cases[] = {
        {"no status line", R"([{"hold": "headers"}])"},
        {"the body stopped after 100 bytes", R"([{"hold": 100}])"},
        {"the whole ticket, then neither a byte more nor the end", R"([{"file": "/tickets/long.bin", "hold": 516}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.script(ticketPath, c.responses);
        const auto start = GetTickCount64();
        LaunchTicket ticket{};
        // Goes through requireLaunchTicket, to check the sentence that the player would see as
        // well as the waiting time.
        EXPECT_EQ(sentenceOf([&] { requireLaunchTicket(ticket, waitingUnless(cancel)); }), refusal);
        const auto elapsed = millisecondsSince(start);
        // Comes before the expectations on the time, so that the held response is let go whatever
        // they find.
        server.release();
        // Whichever step waits (Wine's send waits for the status line too), it waits no longer
        // than its own limit, whether or not the platform fires its time-out.
        EXPECT_GE(elapsed, std::uint64_t(limits.receive.count()) - 100);
        // The upper bound adds up the limits of all steps up to sending and of receiving, plus 3 s
        // for a busy machine; a wait without a working limit would go beyond it.
        EXPECT_LT(elapsed, std::uint64_t((limits.untilSent() + limits.receive).count()) + 3000);
    }
}

TEST_F(AdmissionEndpointTest, ADrippingBodyIsEndedByTheSlowTransferRule)
{
    // A byte every 100 ms keeps the receive time-out from ever firing; the whole ticket would
    // take 52 s to arrive.
    server.script(ticketPath, R"([{"drip_every_ms": 100}])");
    const auto start = GetTickCount64();
    LaunchTicket ticket{};
    EXPECT_EQ(fetch(ticket), TicketFetch::Refused);
    const auto elapsed = millisecondsSince(start);
    // The lower bound shows that the transfer was watched for a while and not refused at its first
    // slow byte. By the upper bound of 10 s, about 100 of the 516 bytes could have arrived.
    EXPECT_GE(elapsed, 2000u) << "ended before a whole window had passed";
    EXPECT_LT(elapsed, 10000u) << "the drip was read to its end";
}

TEST_F(AdmissionEndpointTest, GivingTheRequestUpEndsItAtOnce)
{
    server.script(ticketPath, R"([{"hold": "headers"}])");
    // The request blocks its thread, so it runs on another one while this thread sets the flag.
    auto fetched = std::async(std::launch::async, [&] {
        LaunchTicket ticket{};
        return fetch(ticket);
    });
    // Gives the request time to reach the held response, so that the flag interrupts a wait in
    // progress and does not merely prevent the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped = GetTickCount64();
    cancel = true;
    EXPECT_EQ(fetched.get(), TicketFetch::Refused);
    EXPECT_LT(millisecondsSince(stopped), 1000u);
    // Released only after the request has ended; an earlier release could let the answer end the
    // request in place of the flag.
    server.release();
}

// A window of the test's thread with a 50 ms timer, as the launcher's window has one of 100 ms.
class TickingWindow {
public:
    TickingWindow()
    {
        const WNDCLASSW windowClass{0, procedure, 0, 0, GetModuleHandleW(nullptr), nullptr, nullptr, nullptr, nullptr,
                                    L"ZeltoAdmissionTestWindow"};
        RegisterClassW(&windowClass);
        // A message-only window, with HWND_MESSAGE as its parent: it is not visible, yet it
        // receives timer and posted messages.
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        SetTimer(window_, 1, 50, nullptr);
        ticks = 0;
    }
    // Destroying the window ends its timer too. Windows requires this to happen on the thread that
    // created the window, which holds here because the tests keep it as a local variable.
    ~TickingWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

    // Static because the window procedure has no object to reach it through. The constructor sets
    // it back to 0, so each window starts its own count.
    static inline int ticks = 0;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_TIMER)
            ++ticks;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
};

TEST_F(AdmissionEndpointTest, TheWindowThreadKeepsAnsweringWhileTheEndpointIsSlow)
{
    server.script(ticketPath, R"([{"file": true, "hold": "headers"}])");
    const TickingWindow window;
    // The release must come from another thread, as the test's own thread is inside the wait. In
    // 600 ms a 50 ms timer can fire about 12 times, so the 5 demanded below leave room for delays.
    auto releaseLater = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        server.release();
    });
    LaunchTicket ticket{};
    {
        const WindowAnsweringWait answering(window.get());
        EXPECT_EQ(fetchLaunchTicket(ticket, answering.waiting()), TicketFetch::Valid);
    }
    releaseLater.get();
    EXPECT_GE(TickingWindow::ticks, 5) << "the timer was not answered during the wait";
    EXPECT_EQ(bytesOf(ticket), servedFile(ticketPath));
}

TEST_F(AdmissionEndpointTest, ClosingTheWindowGivesTheRequestUpAndTheQuitGoesOnToTheMainLoop)
{
    server.script(ticketPath, R"([{"hold": "headers"}])");
    const TickingWindow window;
    // Windows hands out WM_QUIT only once no other posted message is left, so the wait has to get
    // past this harmless message before it meets the quit.
    PostMessageW(window.get(), WM_NULL, 0, 0);
    // The quit is pending before the request begins. The exit code 7 is an arbitrary mark that
    // lets the end of the test recognise this same quit.
    PostQuitMessage(7);
    const auto start = GetTickCount64();
    LaunchTicket ticket{};
    {
        const WindowAnsweringWait answering(window.get());
        EXPECT_EQ(fetchLaunchTicket(ticket, answering.waiting()), TicketFetch::Refused);
    }
    EXPECT_LT(millisecondsSince(start), 1000u);
    server.release();
    MSG message{};
    bool quit = false;
    // Stands in for the main loop: other messages are removed until WM_QUIT turns up. With an
    // empty queue PeekMessageW returns zero and the loop ends with quit still false, so a lost
    // quit fails the test without hanging it.
    while (!quit && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        quit = message.message == WM_QUIT;
    EXPECT_TRUE(quit) << "the quit message was swallowed";
    EXPECT_EQ(message.wParam, 7u);
}

// The server's Date header against tickets made for another time (admission-endpoint.sh):
// only a ticket that is valid by the server's clock tells the player to fix the local clock.
TEST_F(AdmissionEndpointTest, ATicketRefusedOnlyByTheLocalClockSaysToSetTheClock)
{
    const auto now = std::uint64_t(std::time(nullptr));
    // The dates are derived from the tickets' own issue times, so they stay right whenever the
    // tickets were made. Five seconds after issue lies within a ticket's time by the server's
    // clock, while the local clock is still minutes away from it.
    const auto issuedAhead = issuedAtOf(servedFile("/tickets/ahead.bin"));
    const auto issuedBehind = issuedAtOf(servedFile("/tickets/behind.bin"));
    struct Case {
        const char* name;
        const char* file;
        std::string date;
        TicketFetch outcome;
        const char* sentence;
    };
    // A wrong local clock is reported when the signature holds and the ticket is in its time by
    // the Date header. The other cases each take away one of these conditions, and the last shows
    // that a ticket valid by the local clock does not need the header.
    const Case cases[] = {
        {"a local clock 10 minutes slow", "/tickets/ahead.bin", httpDate(issuedAhead + 5),
         TicketFetch::LocalClockWrong, wrongClock},
        {"a local clock 15 minutes fast", "/tickets/behind.bin", httpDate(issuedBehind + 5),
         TicketFetch::LocalClockWrong, wrongClock},
        {"a ticket out of its time by the server's clock as well", "/tickets/behind.bin", httpDate(now),
         TicketFetch::Refused, refusal},
        {"a changed byte, whatever the clocks", "/tickets/ahead-tampered.bin", httpDate(issuedAhead + 5),
         TicketFetch::Refused, refusal},
        {"a Date that is no date", "/tickets/ahead.bin", "not a date", TicketFetch::Refused, refusal},
        {"a valid ticket from a server whose clock is off", ticketPath, httpDate(now + 3600), TicketFetch::Valid,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string response =
            std::string(R"({"file": ")") + c.file + R"(", "headers": {"Date": ")" + c.date + R"("}})";
        server.reset();
        // The response is scripted twice because fetch and requireLaunchTicket below each send a
        // request of their own.
        server.script(ticketPath, "[" + response + ", " + response + "]");
        LaunchTicket ticket{};
        EXPECT_EQ(fetch(ticket), c.outcome);
        EXPECT_EQ(sentenceOf([&] { requireLaunchTicket(ticket, waitingUnless(cancel)); }), c.sentence);
    }
}

TEST(AdmissionEndpointClock, UnixSecondsAgreeWithTheRuntimeClock)
{
    // Read before unixSecondsNow, so that the second value may be equal or later but not earlier.
    // The 2 s allowed below cover a second that turns over between the two calls.
    const auto runtime = std::uint64_t(std::time(nullptr));
    const auto now = unixSecondsNow();
    EXPECT_LE(runtime, now);
    EXPECT_LE(now - runtime, 2u);
}

} // namespace
} // namespace Zelto
