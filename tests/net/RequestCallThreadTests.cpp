// The call thread's reading ahead of a body, with stand-ins for WinHTTP's two body calls: once
// the caller has given a request up and closed it, a call still waiting on the thread may end
// at any time, and the closed handle's value may by then name another request (Wine hands out
// the lowest free value again at once). The thread must never use the handle after that, and a
// call that waits must never keep the caller from giving up.
#include "net/RequestCallThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Zelto {
namespace {

using namespace std::chrono_literals;

// The stand-ins: the first query and the first read answer at once; the second of the kind
// that waits (a query for bytes yet to come, or a read for the next piece of a chunked body)
// waits until the test lets it end. Each read hands over what the query reported. The calls
// are plain functions, as the WinHTTP ones they replace, so they share this one record.
struct BodyStandIn {
    enum class Waits { query, read };

    std::mutex lock;
    std::condition_variable changed;
    Waits waits = Waits::query;
    int queries = 0;
    int reads = 0;
    bool waiting = false;
    bool waitMayEnd = false;
    bool waitEnded = false;

    void reset(Waits kind)
    {
        const std::lock_guard hold(lock);
        waits = kind;
        queries = reads = 0;
        waiting = waitMayEnd = waitEnded = false;
    }

    // The second call of the kind that waits blocks here until the test lets it end.
    void waitIfSecond(std::unique_lock<std::mutex>& hold, Waits kind, int count)
    {
        if (waits != kind || count != 2)
            return;
        waiting = true;
        changed.notify_all();
        changed.wait(hold, [this] { return waitMayEnd; });
        waitEnded = true;
        changed.notify_all();
    }
} standIn;

constexpr DWORD bytesPerQuery = 10;

BOOL WINAPI queryStandIn(HINTERNET, DWORD* available)
{
    std::unique_lock hold(standIn.lock);
    standIn.waitIfSecond(hold, BodyStandIn::Waits::query, ++standIn.queries);
    *available = bytesPerQuery;
    return TRUE;
}

BOOL WINAPI readStandIn(HINTERNET, void* into, DWORD size, DWORD* received)
{
    std::unique_lock hold(standIn.lock);
    standIn.waitIfSecond(hold, BodyStandIn::Waits::read, ++standIn.reads);
    std::memset(into, 'x', size);
    *received = size;
    return TRUE;
}

// A request handle that is never sent: the stand-ins read nothing from it, but giving the
// request up really closes it.
class UnsentRequest {
public:
    UnsentRequest()
        : session_(WinHttpOpen(L"RequestCallThreadTests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)),
          connection_(WinHttpConnect(session_.get(), L"127.0.0.1", 9, 0))
    {
    }

    UniqueInternet open() const
    {
        return UniqueInternet(WinHttpOpenRequest(connection_.get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                                 WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    }

private:
    UniqueInternet session_;
    UniqueInternet connection_;
};

class RequestCallThreadTest : public testing::Test {
protected:
    static void waitUntilACallWaits()
    {
        std::unique_lock hold(standIn.lock);
        ASSERT_TRUE(standIn.changed.wait_for(hold, 5s, [] { return standIn.waiting; }));
    }

    // Lets the waiting call end, waits until it has, and gives the thread a moment for what it
    // would do next.
    static void endTheWaitingCall()
    {
        std::unique_lock hold(standIn.lock);
        standIn.waitMayEnd = true;
        standIn.changed.notify_all();
        ASSERT_TRUE(standIn.changed.wait_for(hold, 5s, [] { return standIn.waitEnded; }));
        hold.unlock();
        std::this_thread::sleep_for(200ms);
    }

    static std::pair<int, int> calls()
    {
        const std::lock_guard hold(standIn.lock);
        return {standIn.queries, standIn.reads};
    }

    RequestCallThread thread{BodyReadCalls{queryStandIn, readStandIn}};
    std::atomic<bool> cancelled{false};
    const CallWaiting waiting = waitingUnless(cancelled);
    const RequestTimeouts limits{1s, 1s, 1s, 300ms};
    UnsentRequest requests;
};

// Whichever call waits, and whether the wait's limit passes or the player cancels, the caller
// gives up within its limit, and the thread makes no call after the waiting one ends.
TEST_F(RequestCallThreadTest, ACallThatEndsAfterTheRequestWasGivenUpIsTheThreadsLast)
{
    struct Case {
        const char* name;
        BodyStandIn::Waits waits;
        bool cancel;
        DWORD error;
    };
    const Case cases[] = {
        {"a query, until the wait's limit", BodyStandIn::Waits::query, false, ERROR_WINHTTP_TIMEOUT},
        {"a query, until the player cancels", BodyStandIn::Waits::query, true, ERROR_WINHTTP_OPERATION_CANCELLED},
        {"a read, until the wait's limit", BodyStandIn::Waits::read, false, ERROR_WINHTTP_TIMEOUT},
        {"a read, until the player cancels", BodyStandIn::Waits::read, true, ERROR_WINHTTP_OPERATION_CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.reset(c.waits);
        cancelled = false;
        std::uint8_t buffer[64];
        DWORD received = 0;
        {
            TimedRequest request{requests.open(), thread, waiting, limits};
            ASSERT_TRUE(request.handle);
            ASSERT_TRUE(request.readBody(buffer, sizeof buffer, received));
            EXPECT_EQ(received, bytesPerQuery);
            waitUntilACallWaits();
            cancelled = c.cancel;
            const auto start = std::chrono::steady_clock::now();
            const bool read = request.readBody(buffer, sizeof buffer, received);
            const DWORD error = GetLastError();
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.error);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the waiting call held the caller";
            EXPECT_FALSE(request.handle) << "the request given up was not closed";
        }
        const auto before = calls();
        endTheWaitingCall();
        EXPECT_EQ(calls(), before) << "the thread used a closed request's handle";
    }
}

TEST_F(RequestCallThreadTest, AQueryThatEndsAfterTheCallerStoppedReadingIsTheThreadsLast)
{
    standIn.reset(BodyStandIn::Waits::query);
    std::uint8_t buffer[64];
    DWORD received = 0;
    {
        TimedRequest request{requests.open(), thread, waiting, limits};
        ASSERT_TRUE(request.readBody(buffer, sizeof buffer, received));
        EXPECT_EQ(received, bytesPerQuery);
        waitUntilACallWaits();
    } // closed with the body still being read, as when its bytes go to a file that failed
    endTheWaitingCall();
    EXPECT_EQ(calls(), std::make_pair(2, 1)) << "the thread used a closed request's handle";
}

} // namespace
} // namespace Zelto
