#pragma once

#include "net/RequestTimeouts.h"
#include "net/UniqueInternet.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// The blocking WinHTTP calls of a request, run where the thread that needs them can stop
// waiting at the call's time limit or when the player cancels, whatever the platform does.
// Windows documents that closing a request handle ends a synchronous call pending on another
// thread; Wine 8 lets such a call wait on, and never fires its receive time-out, so the wait
// itself has to end without the call. Windows only.
namespace Zelto {

// A synchronous WinHTTP call on a request. It may outlive the wait for it, so it gets nothing
// of its caller's: any number it produces goes to value.
using BlockingRequestCall = BOOL (*)(HINTERNET request, DWORD* value);

// How the thread that made a call waits for it.
struct CallWaiting {
    // Waits for event at most the time given, or less; true once it is signalled. The window
    // thread goes on answering its messages meanwhile.
    std::function<bool(HANDLE event, std::chrono::milliseconds limit)> waitFor;
    // Asked between waits: true gives the call up as cancelled.
    std::function<bool()> stopRequested;
};

// Waits on the event alone and stops when cancelled is set.
CallWaiting waitingUnless(const std::atomic<bool>& cancelled);

// Tells WinHTTP the limits (WinHttpSetTimeouts); false when it refuses them.
bool applyRequestTimeouts(HINTERNET session, const RequestTimeouts& timeouts);

// The calls that read a response body on the call thread; a test may put stand-ins in their place.
struct BodyReadCalls {
    BOOL(WINAPI* queryDataAvailable)(HINTERNET request, DWORD* available) = WinHttpQueryDataAvailable;
    BOOL(WINAPI* readData)(HINTERNET request, void* into, DWORD size, DWORD* received) = WinHttpReadData;
};

// One thread that runs the blocking calls of requests, one call at a time, for the thread that
// owns this object, and reads a response body ahead of it. A call given up is left to that
// thread, which ends when the call returns; the next call gets a new thread.
class RequestCallThread {
public:
    explicit RequestCallThread(BodyReadCalls bodyCalls = {}) : bodyCalls_(bodyCalls) {}
    ~RequestCallThread();
    RequestCallThread(const RequestCallThread&) = delete;
    RequestCallThread& operator=(const RequestCallThread&) = delete;

    // Runs call on request and returns its result and last error, its value in *value. When the
    // limit passes first, or stopRequested says so, closes the request (which is how Windows
    // ends the pending call) and returns FALSE with ERROR_WINHTTP_TIMEOUT or
    // ERROR_WINHTTP_OPERATION_CANCELLED; a closed request serves no later call.
    BOOL run(UniqueInternet& request, BlockingRequestCall call, std::chrono::milliseconds limit,
             const CallWaiting& waiting, DWORD* value = nullptr);

    // Copies at most size bytes of request's response body into into and sets taken: 0 at the
    // end of the body. The first read starts the thread reading the body ahead (up to a bounded
    // buffer), so a read only waits when nothing has arrived yet, and hands over all that has,
    // however the platform splits it. Fails like run() when limit passes with nothing arrived,
    // and with the read's own error.
    BOOL readBody(UniqueInternet& request, std::uint8_t* into, DWORD size, std::chrono::milliseconds limit,
                  const CallWaiting& waiting, DWORD& taken);

    // Gives the request up if its body is still being read: it is the thread's alone then.
    void stopReadingBody();

private:
    struct Channel;

    static void serve(const std::shared_ptr<Channel>& channel);
    static void readAhead(Channel& channel);
    static bool callerLeft(Channel& channel);
    enum class Wait { signalled, pending, gaveUp };

    Channel* idleChannel();
    Wait waitOrGiveUp(HANDLE event, std::chrono::milliseconds interval, std::chrono::steady_clock::time_point deadline,
                      const CallWaiting& waiting, UniqueInternet& request);
    void leave();

    BodyReadCalls bodyCalls_;
    std::shared_ptr<Channel> channel_;
};

// A request with the thread its blocking calls run on, its caller's way of waiting and its
// limits. A step that fails leaves its last error: ERROR_WINHTTP_TIMEOUT when a limit passed,
// ERROR_WINHTTP_OPERATION_CANCELLED when the caller gave up.
struct TimedRequest {
    UniqueInternet handle;
    RequestCallThread& calls;
    const CallWaiting& waiting;
    RequestTimeouts limits;

    // Sends with send (a WinHttpSendRequest) and receives the response headers.
    bool sendAndReceive(BlockingRequestCall send);
    // Reads body bytes as they arrive, read ahead on the call thread; received is 0 at the end.
    bool readBody(std::uint8_t* into, DWORD size, DWORD& received);

    ~TimedRequest() { calls.stopReadingBody(); }
};

} // namespace Zelto
