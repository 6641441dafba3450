// The call thread's reading ahead of a body, with stand-ins for WinHTTP's two body calls: once
// the caller has given a request up and closed it, a read still waiting on the thread may end
// at any time, and the closed handle's value may by then name another request (Wine hands out
// the lowest free value again at once). The thread must never use the handle after that.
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

// The stand-ins: the first query finds bytes at once, every later one waits until the test
// lets it end; each read hands over what the query reported. The calls are plain functions, as
// the WinHTTP ones they replace, so they share this one record.
struct BodyStandIn {
    std::mutex lock;
    std::condition_variable changed;
    int queries = 0;
    int reads = 0;
    bool waitingQueriesMayEnd = false;
    int waitingQueriesEnded = 0;

    void reset()
    {
        const std::lock_guard hold(lock);
        queries = reads = waitingQueriesEnded = 0;
        waitingQueriesMayEnd = false;
    }
} standIn;

constexpr DWORD bytesPerQuery = 10;

BOOL WINAPI queryStandIn(HINTERNET, DWORD* available)
{
    std::unique_lock hold(standIn.lock);
    if (++standIn.queries > 1) {
        standIn.changed.wait(hold, [] { return standIn.waitingQueriesMayEnd; });
        ++standIn.waitingQueriesEnded;
        standIn.changed.notify_all();
    }
    *available = bytesPerQuery;
    return TRUE;
}

BOOL WINAPI readStandIn(HINTERNET, void* into, DWORD size, DWORD* received)
{
    const std::lock_guard hold(standIn.lock);
    ++standIn.reads;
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
    void SetUp() override { standIn.reset(); }

    // Lets the waiting query end, waits until it has, and gives the thread a moment for what it
    // would do next.
    static void endTheWaitingQuery()
    {
        std::unique_lock hold(standIn.lock);
        standIn.waitingQueriesMayEnd = true;
        standIn.changed.notify_all();
        ASSERT_TRUE(standIn.changed.wait_for(hold, 5s, [] { return standIn.waitingQueriesEnded == 1; }));
        hold.unlock();
        std::this_thread::sleep_for(200ms);
    }

    static int reads()
    {
        const std::lock_guard hold(standIn.lock);
        return standIn.reads;
    }

    RequestCallThread calls{BodyReadCalls{queryStandIn, readStandIn}};
    std::atomic<bool> cancelled{false};
    const CallWaiting waiting = waitingUnless(cancelled);
    const RequestTimeouts limits{1s, 1s, 1s, 300ms};
    UnsentRequest requests;
};

TEST_F(RequestCallThreadTest, AReadThatEndsAfterTheRequestWasGivenUpLeavesItsHandleAlone)
{
    struct Case {
        const char* name;
        bool cancel;
        DWORD error;
    };
    const Case cases[] = {
        {"the wait for the next bytes passed its limit", false, ERROR_WINHTTP_TIMEOUT},
        {"the player cancelled", true, ERROR_WINHTTP_OPERATION_CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.reset();
        cancelled = false;
        std::uint8_t buffer[64];
        DWORD received = 0;
        {
            TimedRequest request{requests.open(), calls, waiting, limits};
            ASSERT_TRUE(request.handle);
            ASSERT_TRUE(request.readBody(buffer, sizeof buffer, received));
            EXPECT_EQ(received, bytesPerQuery);
            cancelled = c.cancel;
            const bool read = request.readBody(buffer, sizeof buffer, received);
            const DWORD error = GetLastError();
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(request.handle) << "the request given up was not closed";
        }
        EXPECT_EQ(reads(), 1);
        endTheWaitingQuery();
        EXPECT_EQ(reads(), 1) << "the thread read from a closed request's handle";
    }
}

TEST_F(RequestCallThreadTest, AReadThatEndsAfterTheCallerStoppedReadingLeavesItsHandleAlone)
{
    std::uint8_t buffer[64];
    DWORD received = 0;
    {
        TimedRequest request{requests.open(), calls, waiting, limits};
        ASSERT_TRUE(request.readBody(buffer, sizeof buffer, received));
        EXPECT_EQ(received, bytesPerQuery);
    } // closed with the body still being read, as when its bytes go to a file that failed
    endTheWaitingQuery();
    EXPECT_EQ(reads(), 1) << "the thread read from a closed request's handle";
}

} // namespace
} // namespace Zelto
