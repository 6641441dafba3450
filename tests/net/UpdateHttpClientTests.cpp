#include "net/UpdateHttpClient.h"

#include "../support/SentenceOf.h"
#include "FaultServer.h"
#include "base/TextEncoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zelto {
namespace {

using Testing::FaultServer;
using Testing::patternByte;
using Testing::ServerLog;

constexpr char cannotReach[] = "Cannot reach the update server. Check your connection and retry.";
constexpr char interrupted[] = "The download was interrupted. Retry to continue the update.";
constexpr char exceeds[] = "Downloaded file exceeds its declared size.";
constexpr char unapproved[] = "Unapproved update endpoint. Use HTTPS or the compiled HTTP deployment address.";
constexpr char invalidUrl[] = "Invalid update URL.";
constexpr std::uint64_t noCeiling = ~std::uint64_t{0};

using TestSupport::sentenceOf;

std::string sizedBody(std::uint64_t size) { return R"([{"size": )" + std::to_string(size) + "}]"; }

class UpdateHttpClientTest : public testing::Test {
protected:
    void SetUp() override { server.reset(); }

    std::uint64_t get(std::string_view path, std::uint64_t ceiling = noCeiling)
    {
        return client.download(server.url(), true, path, ceiling, collect, cancel);
    }

    // Waits until the server has seen `count` requests (the client runs on another thread).
    ServerLog waitForRequests(std::size_t count) const
    {
        for (int attempt = 0; attempt < 500; ++attempt) {
            ServerLog log = server.log();
            if (log.requests.size() >= count)
                return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the server never saw request " << count;
        return {};
    }

    void expectPatternReceived(std::uint64_t size) const
    {
        ASSERT_EQ(received.size(), size);
        for (std::uint64_t i = 0; i < size; ++i)
            ASSERT_EQ(received[i], patternByte(i)) << "at byte " << i;
    }

    FaultServer server;
    UpdateHttpClient client;
    CancellationFlag cancel{false};
    std::vector<std::uint8_t> received;
    std::vector<std::uint32_t> blocks;
    DataCallback collect = [this](const std::uint8_t* data, std::uint32_t length) {
        received.insert(received.end(), data, data + length);
        blocks.push_back(length);
    };
};

TEST_F(UpdateHttpClientTest, StreamsTheBodyInBlocksOfAtMost128KiB)
{
    constexpr std::uint64_t size = 3 * 1024 * 1024 + 17;
    server.script("/big.bin", sizedBody(size));

    EXPECT_EQ(get("big.bin"), size);

    expectPatternReceived(size);
    for (const auto block : blocks)
        EXPECT_LE(block, downloadBlockSize);
}

TEST_F(UpdateHttpClientTest, ServesStaticFilesAndAnEmptyBody)
{
    EXPECT_EQ(get("files/hello.txt"), 6u);
    EXPECT_EQ(std::string(received.begin(), received.end()), "hello\n");

    server.script("/empty", R"([{"text": ""}])");
    EXPECT_EQ(get("empty", 0), 0u);
    EXPECT_EQ(received.size(), 6u);
}

TEST_F(UpdateHttpClientTest, SendsOnePlainGetWithTheFixedHeaders)
{
    server.script("/release/files/a%20b%23c%7E%C3%A9.txt", R"([{"text": "x"}])");

    client.download(server.url() + L"release", true, "files/a b#c~\xC3\xA9.txt", noCeiling, collect, cancel);

    const ServerLog log = server.log();
    ASSERT_EQ(log.requests.size(), 1u);
    const auto& request = log.requests[0];
    EXPECT_EQ(request.line, "GET /release/files/a%20b%23c%7E%C3%A9.txt HTTP/1.1");
    EXPECT_EQ(request.header("User-Agent"), "ZeltoLauncher/1.0");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    for (const char* absent : {"Authorization", "Proxy-Authorization", "Cookie", "Referer", "Range"})
        EXPECT_FALSE(request.header(absent).has_value()) << absent;
}

TEST_F(UpdateHttpClientTest, EveryStatusButOkIsAnHttpStatusErrorWithNoBodyHandedOn)
{
    for (const int status : {204, 206, 301, 302, 304, 400, 401, 403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        server.reset();
        server.script("/object", R"([{"status": )" + std::to_string(status) +
                                     R"(, "text": "error page", "headers": {"Location": "/moved"}}])");
        server.script("/moved", R"([{"text": "redirect target"}])");
        try {
            get("object");
            ADD_FAILURE() << "status " << status << " was accepted";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), static_cast<std::uint32_t>(status));
            EXPECT_EQ(std::string(e.what()), "Update server returned HTTP " + std::to_string(status) + ".");
        }
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(server.log().requests.size(), 1u) << "a redirect was followed or a request retried";
    }
}

TEST_F(UpdateHttpClientTest, NeverAnswersAnAuthenticationChallengeWithCredentials)
{
    server.script("/private", R"([{"status": 401, "headers": {"WWW-Authenticate": "Negotiate"}},
                                  {"status": 401, "headers": {"WWW-Authenticate": "NTLM"}}])");

    EXPECT_EQ(sentenceOf([&] { get("private"); }), "Update server returned HTTP 401.");

    const ServerLog log = server.log();
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_FALSE(log.requests[0].header("Authorization").has_value());
}

TEST_F(UpdateHttpClientTest, CeilingAllowsExactlyThatManyBytes)
{
    constexpr std::uint64_t ceiling = 3 * downloadBlockSize + 5;
    struct Case {
        const char* name;
        std::uint64_t bodySize;
        bool accepted;
    };
    for (const Case c : {Case{"one below", ceiling - 1, true}, Case{"exactly at", ceiling, true},
                         Case{"one above", ceiling + 1, false}, Case{"a block above", ceiling + downloadBlockSize,
                                                                     false}}) {
        SCOPED_TRACE(c.name);
        received.clear();
        server.script("/sized", sizedBody(c.bodySize));
        if (c.accepted) {
            EXPECT_EQ(get("sized", ceiling), c.bodySize);
            expectPatternReceived(c.bodySize);
        } else {
            EXPECT_EQ(sentenceOf([&] { get("sized", ceiling); }), exceeds);
            EXPECT_LE(received.size(), ceiling) << "the callback saw bytes past the ceiling";
            for (std::size_t i = 0; i < received.size(); ++i)
                ASSERT_EQ(received[i], patternByte(i));
        }
    }
}

TEST_F(UpdateHttpClientTest, ZeroCeilingRefusesEvenOneByte)
{
    server.script("/one", R"([{"text": "x"}, {"text": ""}])");
    EXPECT_EQ(sentenceOf([&] { get("one", 0); }), exceeds);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(get("one", 0), 0u);
}

TEST_F(UpdateHttpClientTest, ShortCompleteBodyIsReturnedForTheCallerToJudge)
{
    server.script("/files/hello.txt", R"([{"file": true, "truncate": 3}])");
    EXPECT_EQ(get("files/hello.txt", 6), 3u);
    EXPECT_EQ(std::string(received.begin(), received.end()), "hel");
}

// A body broken off in the middle either fails the read or ends early; which one depends on
// the platform and on timing (Wine ends the body early at a closed connection and usually fails
// the read at a reset one). A broken body must never come back as complete, and nothing that
// was not sent may reach the callback. (A reset that reaches the client before it has read the
// headers makes the request itself fail, so the server waits before resetting.)
TEST_F(UpdateHttpClientTest, BodyBrokenOffNeverComesBackComplete)
{
    constexpr std::uint64_t size = 1000000;
    constexpr std::uint64_t breakAt = 300000;
    for (const char* fault : {R"("cut_after": 300000)", R"("reset_after": 300000, "close_delay_ms": 200)",
                              R"("bad_chunk_after": 300000)"}) {
        SCOPED_TRACE(fault);
        received.clear();
        server.script("/broken", R"([{"size": 1000000, )" + std::string(fault) + "}]");
        std::uint64_t total = 0;
        const std::string failure = sentenceOf([&] { total = get("broken", size); });
        if (failure.empty())
            EXPECT_EQ(total, received.size());
        else
            EXPECT_EQ(failure, interrupted);
        EXPECT_LE(received.size(), breakAt);
        for (std::size_t i = 0; i < received.size(); ++i)
            ASSERT_EQ(received[i], patternByte(i));
    }
    // The next download is not disturbed by the broken connections.
    server.script("/after", sizedBody(1000));
    EXPECT_EQ(get("after"), 1000u);
}

// The server stalls for 20 s in the middle of the body; the client's 15 s receive time-out ends
// the download first (the platform's default of 30 s would wait the stall out and succeed).
TEST_F(UpdateHttpClientTest, StalledBodyTimesOutAsAnInterruptedDownload)
{
    server.script("/stalled", R"([{"size": 400000, "block_size": 200000, "block_delay_ms": 20000}])");
    EXPECT_EQ(sentenceOf([&] { get("stalled"); }), interrupted);
    EXPECT_LE(received.size(), 200000u);
}

TEST_F(UpdateHttpClientTest, ChunkedBodyIsStreamedLikeAnyOther)
{
    server.script("/chunked", R"([{"size": 500000, "chunked": true}])");
    EXPECT_EQ(get("chunked", 500000), 500000u);
    expectPatternReceived(500000);
}

TEST_F(UpdateHttpClientTest, CancelledBeforeSendingSendsNothing)
{
    cancel = true;
    EXPECT_EQ(sentenceOf([&] { get("files/hello.txt"); }), cancelledMessage);
    EXPECT_TRUE(server.log().requests.empty());
}

TEST_F(UpdateHttpClientTest, CancelledWhileWaitingForTheHeadersStopsBeforeTheBody)
{
    server.script("/held", R"([{"size": 1000, "hold": "headers"}])");
    auto download = std::async(std::launch::async, [&] { return sentenceOf([&] { get("held"); }); });

    waitForRequests(1);
    cancel = true;
    server.release();

    EXPECT_EQ(download.get(), cancelledMessage);
    EXPECT_TRUE(blocks.empty());
}

TEST_F(UpdateHttpClientTest, CancelledDuringTheBodyStopsAfterTheCurrentBlock)
{
    server.script("/slow", R"([{"size": 4194304, "block_size": 131072, "block_delay_ms": 50}])");
    const DataCallback cancelAfterFirstBlock = [this](const std::uint8_t* data, std::uint32_t length) {
        collect(data, length);
        cancel = true;
    };

    EXPECT_EQ(sentenceOf([&] { client.download(server.url(), true, "slow", noCeiling, cancelAfterFirstBlock, cancel); }),
              cancelledMessage);
    EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(UpdateHttpClientTest, CancelledFromAnotherThreadBetweenBlocks)
{
    server.script("/gated", R"([{"size": 1048576, "hold": 131072}])");
    std::promise<void> firstBlock;
    const DataCallback signalFirstBlock = [&](const std::uint8_t* data, std::uint32_t length) {
        if (blocks.empty())
            firstBlock.set_value();
        collect(data, length);
    };
    auto download = std::async(std::launch::async, [&] {
        return sentenceOf([&] { client.download(server.url(), true, "gated", noCeiling, signalFirstBlock, cancel); });
    });

    firstBlock.get_future().wait();
    cancel = true;
    server.release();

    EXPECT_EQ(download.get(), cancelledMessage);
    EXPECT_LT(received.size(), 1048576u);
}

TEST_F(UpdateHttpClientTest, ErrorFromTheCallbackEndsTheDownload)
{
    server.script("/data", sizedBody(1000000));
    const DataCallback diskFull = [](const std::uint8_t*, std::uint32_t) {
        throw std::runtime_error("Cannot write a downloaded file.");
    };
    EXPECT_EQ(sentenceOf([&] { client.download(server.url(), true, "data", noCeiling, diskFull, cancel); }),
              "Cannot write a downloaded file.");
}

TEST_F(UpdateHttpClientTest, NothingIsRetriedInsideTheClient)
{
    server.script("/files/hello.txt", R"([{"status": 500}, {"status": 503}])");

    EXPECT_EQ(sentenceOf([&] { get("files/hello.txt"); }), "Update server returned HTTP 500.");
    EXPECT_EQ(server.log().requests.size(), 1u);
    EXPECT_EQ(sentenceOf([&] { get("files/hello.txt"); }), "Update server returned HTTP 503.");
    EXPECT_EQ(get("files/hello.txt"), 6u);
    EXPECT_EQ(server.log().requests.size(), 3u);
}

TEST_F(UpdateHttpClientTest, ReusesOneConnectionPerHostAndPort)
{
    for (const char* path : {"/a", "/b", "/c"})
        server.script(path, sizedBody(200000));

    get("a");
    get("b");
    ServerLog log = server.log();
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.connections, 1u);
    EXPECT_EQ(log.requests[0].connection, log.requests[1].connection);

    const std::uint16_t otherPort = server.listenOnAnotherPort();
    const std::wstring otherUrl = L"http://127.0.0.1:" + std::to_wstring(otherPort) + L"/";
    client.download(otherUrl, true, "c", noCeiling, collect, cancel);
    log = server.log();
    ASSERT_EQ(log.requests.size(), 3u);
    EXPECT_EQ(log.connections, 2u);
    EXPECT_EQ(log.requests[2].port, otherPort);
    EXPECT_NE(log.requests[2].connection, log.requests[0].connection);
}

TEST_F(UpdateHttpClientTest, LoopbackHostsReachableWithTheSwitch)
{
    for (const wchar_t* host : {L"127.0.0.1", L"localhost"}) {
        SCOPED_TRACE(toUtf8(host));
        received.clear();
        EXPECT_EQ(client.download(server.url(host), true, "files/hello.txt", noCeiling, collect, cancel), 6u);
    }
    EXPECT_EQ(server.log().requests.size(), 2u);
}

TEST_F(UpdateHttpClientTest, Ipv6LoopbackReachableWithTheSwitch)
{
    if (Testing::runningUnderWine())
        GTEST_SKIP() << "Wine's WinHttpCrackUrl does not parse bracketed IPv6 hosts";
    EXPECT_EQ(client.download(server.url(L"[::1]"), true, "files/hello.txt", noCeiling, collect, cancel), 6u);
}

TEST_F(UpdateHttpClientTest, RefusedUrlsSendNothing)
{
    const std::wstring port = std::to_wstring(server.port());
    struct Case {
        std::wstring baseUrl;
        bool loopbackSwitch;
        const char* failure;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:" + port + L"/", false, unapproved},
        {L"http://localhost:" + port + L"/", false, unapproved},
        {L"http://LOCALHOST:" + port + L"/", true, unapproved},
        {L"http://127.0.0.1:" + port + L"/?x=1", true, invalidUrl},
        {L"http://127.0.0.1:" + port + L"/dir#frag", true, invalidUrl},
        {L"http://user@127.0.0.1:" + port + L"/", true, invalidUrl},
        {L"http://user:secret@127.0.0.1:" + port + L"/", true, invalidUrl},
        {L"ftp://127.0.0.1:" + port + L"/", true, invalidUrl},
        {L"127.0.0.1:" + port, true, invalidUrl},
        {L"", true, "No update server is configured. Please contact the server administrator."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.baseUrl));
        EXPECT_EQ(sentenceOf([&] { client.download(c.baseUrl, c.loopbackSwitch, "files/hello.txt", noCeiling,
                                                  collect, cancel); }),
                  c.failure);
    }
    EXPECT_TRUE(server.log().requests.empty());
}

TEST_F(UpdateHttpClientTest, ServerThatIsNotThereCannotBeReached)
{
    // Nothing listens on port 1 of the loopback interface.
    EXPECT_EQ(sentenceOf([&] { client.download(L"http://127.0.0.1:1/", true, "a", noCeiling, collect, cancel); }),
              cannotReach);
    // The client still works afterwards.
    EXPECT_EQ(get("files/hello.txt"), 6u);
}

TEST_F(UpdateHttpClientTest, DownloadOnceUsesAClientOfItsOwn)
{
    server.script("/once", sizedBody(300000));
    EXPECT_EQ(downloadOnce(server.url(), true, "once", noCeiling, collect, cancel), 300000u);
    expectPatternReceived(300000);
}

// Ranges of an object of objectSize pattern bytes: the fault server honours Range for a response
// scripted with "range": true and ignores it otherwise, as a server without range support does.
class ObjectRangeTest : public UpdateHttpClientTest {
protected:
    static constexpr std::uint64_t objectSize = 700000;

    ObjectRangeDownload getRange(std::uint64_t first, std::uint64_t last, std::uint64_t size = objectSize)
    {
        return client.downloadRange(server.url(), true, "pack", {first, last, size}, collect, cancel);
    }

    void expectPatternFrom(std::uint64_t first, std::uint64_t count) const
    {
        ASSERT_EQ(received.size(), count);
        for (std::uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(received[i], patternByte(first + i)) << "at byte " << i;
    }
};

TEST_F(ObjectRangeTest, AsksForOneRangeAndHandsOnExactlyThoseBytes)
{
    server.script("/pack", R"([{"size": 700000, "range": true}])");

    const ObjectRangeDownload answer = getRange(300001, 600000);

    EXPECT_FALSE(answer.serverIgnoredRange);
    EXPECT_EQ(answer.received, 300000u);
    expectPatternFrom(300001, 300000);
    const ServerLog log = server.log();
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0].header("Range"), "bytes=300001-600000");
    EXPECT_EQ(log.requests[0].header("Accept-Encoding"), "identity");
}

TEST_F(ObjectRangeTest, TheWholeObjectIsAskedForWithoutRange)
{
    server.script("/pack", R"([{"size": 700000, "range": true}])");

    const ObjectRangeDownload answer = getRange(0, objectSize - 1);

    EXPECT_EQ(answer.received, objectSize);
    EXPECT_FALSE(answer.serverIgnoredRange) << "a 200 to a request without Range says nothing of the server";
    expectPatternFrom(0, objectSize);
    EXPECT_FALSE(server.log().requests.at(0).header("Range").has_value());
}

// A partial answer for anything but the range asked for, of anything but the declared object,
// means the object is not the one the caller expects: refused before any byte is handed on.
TEST_F(ObjectRangeTest, RefusesEveryOtherPartialAnswer)
{
    struct Case {
        const char* what;
        std::uint64_t first, last;
        std::string response;
    };
    const auto partial = [](const char* contentRange, std::uint64_t size) {
        return std::string(R"([{"status": 206, "size": )") + std::to_string(size) +
               R"(, "headers": {"Content-Range": ")" + contentRange + R"("}}])";
    };
    const Case cases[] = {
        {"another range", 10, 19, partial("bytes 11-20/700000", 10)},
        {"another total", 10, 19, partial("bytes 10-19/700001", 10)},
        {"a total left open", 10, 19, partial("bytes 10-19/*", 10)},
        {"different spacing", 10, 19, partial("bytes 10 - 19/700000", 10)},
        {"no Content-Range", 10, 19, R"([{"status": 206, "size": 10}])"},
        {"a partial answer to a request for the whole object", 0, objectSize - 1,
         partial("bytes 0-699999/700000", objectSize)},
        {"a range past the object's end", 10, 19, R"([{"status": 416, "headers": {"Content-Range": "bytes */5"}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        server.script("/pack", c.response);
        EXPECT_EQ(sentenceOf([&] { getRange(c.first, c.last); }), wrongRangeMessage);
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(ObjectRangeTest, AShortPackIsAnsweredWithTheRangeTheServerHas)
{
    // A static server clips the range to what the object really holds: the Content-Range then
    // names another range and total than the declared ones.
    server.script("/pack", R"([{"size": 500000, "range": true}])");
    EXPECT_EQ(sentenceOf([&] { getRange(400000, 599999); }), wrongRangeMessage);
}

TEST_F(ObjectRangeTest, NeverHandsOnMoreThanTheRange)
{
    server.script("/pack", R"([{"status": 206, "size": 11, "headers": {"Content-Range": "bytes 10-19/700000"}}])");
    EXPECT_EQ(sentenceOf([&] { getRange(10, 19); }), exceeds);
    EXPECT_LE(received.size(), 10u);
}

TEST_F(ObjectRangeTest, AShortPartialBodyIsReturnedForTheCallerToJudge)
{
    server.script("/pack", R"([{"status": 206, "size": 4, "headers": {"Content-Range": "bytes 10-19/700000"}}])");
    EXPECT_EQ(getRange(10, 19).received, 4u);
}

TEST_F(ObjectRangeTest, AServerThatIgnoresRangeIsReadUpToTheRangesEndAndOnlyTheRangeHandedOn)
{
    server.script("/pack", R"([{"size": 700000}])");

    const ObjectRangeDownload answer = getRange(300001, 400000);

    EXPECT_TRUE(answer.serverIgnoredRange);
    EXPECT_EQ(answer.received, 100000u);
    expectPatternFrom(300001, 100000);
    // The request was given up there; the client goes on with a new one.
    server.script("/pack", R"([{"size": 700000, "range": true}])");
    received.clear();
    EXPECT_EQ(getRange(5, 9).received, 5u);
    expectPatternFrom(5, 5);
}

TEST_F(ObjectRangeTest, AWholeObjectLongerThanDeclaredIsNeverHandedOnPastItsDeclaredSize)
{
    server.script("/pack", R"([{"size": 700001}])");
    EXPECT_EQ(sentenceOf([&] { getRange(0, objectSize - 1); }), exceeds);
    EXPECT_LE(received.size(), objectSize);
}

TEST_F(ObjectRangeTest, OtherStatusesFailAsEveryDownloadDoes)
{
    server.script("/pack", R"([{"status": 404, "text": "none"}])");
    EXPECT_EQ(sentenceOf([&] { getRange(10, 19); }), "Update server returned HTTP 404.");
    cancel = true;
    EXPECT_EQ(sentenceOf([&] { getRange(10, 19); }), cancelledMessage);
}

struct CrackCase {
    const wchar_t* url;
    UrlScheme scheme;
    const wchar_t* host;
    std::uint16_t port;
    const wchar_t* path;
};

const CrackCase crackCases[] = {
    {L"https://cdn.example.net/r/manifest.txt", UrlScheme::Https, L"cdn.example.net", 443, L"/r/manifest.txt"},
    {L"http://updates.example.org/manifest.txt", UrlScheme::Http, L"updates.example.org", 80, L"/manifest.txt"},
    {L"http://Updates.Example.org:8080/a%20b", UrlScheme::Http, L"Updates.Example.org", 8080, L"/a%20b"},
    {L"http://127.0.0.1:65535/x", UrlScheme::Http, L"127.0.0.1", 65535, L"/x"},
};

TEST(CrackUpdateUrl, KeepsTheBracketsOfAnIpv6Host)
{
    if (Testing::runningUnderWine())
        GTEST_SKIP() << "Wine's WinHttpCrackUrl does not parse bracketed IPv6 hosts";
    const UpdateRequestTarget target = crackUpdateUrl(L"http://[::1]:8080/x");
    EXPECT_EQ(target.endpoint.host, L"[::1]");
    EXPECT_EQ(target.endpoint.port, 8080);
}

TEST(CrackUpdateUrl, SplitsSchemeHostPortAndPath)
{
    for (const auto& c : crackCases) {
        SCOPED_TRACE(toUtf8(c.url));
        const UpdateRequestTarget target = crackUpdateUrl(c.url);
        EXPECT_EQ(target.endpoint.scheme, c.scheme);
        EXPECT_EQ(target.endpoint.host, c.host);
        EXPECT_EQ(target.endpoint.port, c.port);
        EXPECT_EQ(target.path, c.path);
    }
}

} // namespace
} // namespace Zelto
