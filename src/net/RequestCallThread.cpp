#include "net/RequestCallThread.h"

#include "base/UniqueHandle.h"
#include "net/ReadAheadRing.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace Zelto {

namespace {

// How often a wait looks at the cancellation: a player's close takes effect within this.
constexpr std::chrono::milliseconds stopCheckInterval(50);

// How far the call thread reads a body ahead of its caller: enough to cover the caller's
// writing and hashing of a few blocks, small beside everything else the launcher holds.
constexpr std::size_t readAheadCapacity = 1024 * 1024;

// A waiting caller is woken once this much has arrived, or at the body's end. WinHTTP may hand
// over a body a few KiB per read (Wine's does 8 KiB), and waking the caller for each would cost
// more than the read; bytes that come slower than this are picked up by the caller's own look
// every bodyLookInterval.
constexpr std::size_t wakeCallerAt = 128 * 1024;
constexpr std::chrono::milliseconds bodyLookInterval(5);

DWORD toMilliseconds(std::chrono::milliseconds duration)
{
    return DWORD(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, INFINITE - 1));
}

BOOL receiveResponse(HINTERNET request, DWORD*)
{
    return WinHttpReceiveResponse(request, nullptr);
}

// The two threads hand over every block of a body, so their lock and wake-ups must cost no
// trip to the kernel while neither has to wait: a slim reader/writer lock and a condition
// variable, where a C++ mutex of this runtime goes through kernel objects when contended.
class SlimLock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

    // Releases the lock while asleep on condition; the caller holds it.
    void sleepOn(CONDITION_VARIABLE& condition) { SleepConditionVariableSRW(&condition, &lock_, INFINITE, 0); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

} // namespace

// What the caller and the call thread share. The thread keeps it alive while a call or a body
// read it was left with still runs: that read may still write into the ring.
struct RequestCallThread::Channel {
    SlimLock lock;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT; // the call thread sleeps on it
    HINTERNET request = nullptr;
    bool leaving = false;
    BodyReadCalls bodyCalls;

    // One blocking call at a time; done is set when its outcome is in.
    BlockingRequestCall call = nullptr;
    BOOL result = FALSE;
    DWORD error = 0;
    DWORD value = 0;
    UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    // A body read ahead: arrived is set when bytes or the end come while the caller waits.
    bool readingBody = false;
    bool bodyEnded = false;
    DWORD bodyError = ERROR_SUCCESS;
    bool callerWaiting = false;
    bool readerWaiting = false;
    ReadAheadRing ring{readAheadCapacity};
    UniqueHandle arrived{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

void RequestCallThread::serve(const std::shared_ptr<Channel>& channel)
{
    for (;;) {
        BlockingRequestCall call = nullptr;
        HINTERNET request = nullptr;
        {
            const std::lock_guard lock(channel->lock);
            while (!channel->call && !(channel->readingBody && !channel->bodyEnded) && !channel->leaving)
                channel->lock.sleepOn(channel->wake);
            if (channel->leaving)
                return;
            call = std::exchange(channel->call, nullptr);
            request = channel->request;
        }
        if (!call) {
            readAhead(*channel);
            continue;
        }
        DWORD value = 0;
        const BOOL result = call(request, &value);
        const DWORD error = result ? ERROR_SUCCESS : GetLastError();
        {
            const std::lock_guard lock(channel->lock);
            channel->result = result;
            channel->error = error;
            channel->value = value;
        }
        SetEvent(channel->done.get());
    }
}

bool RequestCallThread::callerLeft(Channel& channel)
{
    const std::lock_guard lock(channel.lock);
    return channel.leaving;
}

// Reads the body into the ring until it ends, fails or the caller leaves. Only the wait for the
// first bytes of a read blocks; the read takes what is there, at most the ring's room.
void RequestCallThread::readAhead(Channel& channel)
{
    for (;;) {
        std::span<std::uint8_t> room;
        {
            const std::lock_guard lock(channel.lock);
            while (channel.ring.full() && !channel.leaving) {
                channel.readerWaiting = true;
                channel.lock.sleepOn(channel.wake);
            }
            if (channel.leaving)
                return;
            room = channel.ring.room();
        }
        DWORD available = 0;
        const bool queried = channel.bodyCalls.queryDataAvailable(channel.request, &available);
        DWORD error = queried ? ERROR_SUCCESS : GetLastError();
        // A wait that ends after the caller gave the request up must leave the handle alone: it
        // is closed, and its value may already name the caller's next request. (The read may
        // wait as well, for the next piece of a chunked body, so it cannot hold the lock.)
        if (callerLeft(channel))
            return;
        DWORD received = 0;
        if (queried && available > 0 &&
            !channel.bodyCalls.readData(channel.request, room.data(), std::min<DWORD>(available, DWORD(room.size())),
                                        &received))
            error = GetLastError();
        bool wakeCaller = false;
        {
            const std::lock_guard lock(channel.lock);
            if (received > 0) {
                channel.ring.commit(received);
            } else {
                channel.bodyEnded = true;
                channel.bodyError = error;
            }
            if (channel.bodyEnded || channel.ring.size() >= wakeCallerAt)
                wakeCaller = std::exchange(channel.callerWaiting, false);
        }
        if (wakeCaller)
            SetEvent(channel.arrived.get());
        if (received == 0)
            return;
    }
}

CallWaiting waitingUnless(const std::atomic<bool>& cancelled)
{
    return {[](HANDLE event, std::chrono::milliseconds limit) {
                return WaitForSingleObject(event, toMilliseconds(limit)) == WAIT_OBJECT_0;
            },
            [&cancelled] { return cancelled.load(); }};
}

bool applyRequestTimeouts(HINTERNET session, const RequestTimeouts& timeouts)
{
    return WinHttpSetTimeouts(session, int(timeouts.resolve.count()), int(timeouts.connect.count()),
                              int(timeouts.send.count()), int(timeouts.receive.count())) != FALSE;
}

RequestCallThread::~RequestCallThread() { leave(); }

// The channel, ready for a call or a body, or null with the last error when none can be made. A
// thread still reading another body keeps its own.
RequestCallThread::Channel* RequestCallThread::idleChannel()
{
    stopReadingBody();
    if (!channel_) {
        auto channel = std::make_shared<Channel>();
        if (!channel->done || !channel->arrived)
            return nullptr;
        channel->bodyCalls = bodyCalls_;
        std::thread([channel] { serve(channel); }).detach();
        channel_ = std::move(channel);
    }
    return channel_.get();
}

// Waits for event a little. Once the deadline has passed or the caller gave up, leaves the
// thread to the request, closes the request (which is how Windows ends a pending call) and sets
// the failure's error.
RequestCallThread::Wait RequestCallThread::waitOrGiveUp(HANDLE event, std::chrono::milliseconds interval,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        const CallWaiting& waiting, UniqueInternet& request)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waiting.waitFor(event, std::clamp(left, std::chrono::milliseconds::zero(), interval)))
        return Wait::signalled;
    const bool stopped = waiting.stopRequested && waiting.stopRequested();
    if (!stopped && left > std::chrono::milliseconds::zero())
        return Wait::pending;
    leave();
    request.reset();
    SetLastError(stopped ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_WINHTTP_TIMEOUT);
    return Wait::gaveUp;
}

BOOL RequestCallThread::run(UniqueInternet& request, BlockingRequestCall call, std::chrono::milliseconds limit,
                            const CallWaiting& waiting, DWORD* value)
{
    if (!request) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Channel* channel = idleChannel();
    if (!channel)
        return FALSE;
    {
        const std::lock_guard lock(channel->lock);
        channel->request = request.get();
        channel->call = call;
    }
    WakeConditionVariable(&channel->wake);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        switch (waitOrGiveUp(channel->done.get(), stopCheckInterval, deadline, waiting, request)) {
        case Wait::signalled: {
            const std::lock_guard lock(channel->lock);
            if (value)
                *value = channel->value;
            SetLastError(channel->error);
            return channel->result;
        }
        case Wait::pending:
            break;
        case Wait::gaveUp:
            return FALSE;
        }
    }
}

BOOL RequestCallThread::readBody(UniqueInternet& request, std::uint8_t* into, DWORD size,
                                 std::chrono::milliseconds limit, const CallWaiting& waiting, DWORD& taken)
{
    taken = 0;
    if (!request) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!channel_ || !channel_->readingBody || channel_->request != request.get()) {
        Channel* channel = idleChannel();
        if (!channel)
            return FALSE;
        {
            const std::lock_guard lock(channel->lock);
            channel->request = request.get();
            channel->ring.clear();
            channel->readingBody = true;
            channel->bodyEnded = false;
        }
        WakeConditionVariable(&channel->wake);
    }

    Channel& channel = *channel_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::span<const std::uint8_t> held;
        {
            const std::lock_guard lock(channel.lock);
            held = channel.ring.held();
            if (held.empty() && channel.bodyEnded) {
                channel.readingBody = false;
                SetLastError(channel.bodyError);
                return channel.bodyError == ERROR_SUCCESS;
            }
            channel.callerWaiting = held.empty();
        }
        if (!held.empty()) {
            taken = std::min<DWORD>(size, DWORD(held.size()));
            std::memcpy(into, held.data(), taken);
            bool wakeReader = false;
            {
                const std::lock_guard lock(channel.lock);
                channel.ring.release(taken);
                wakeReader = std::exchange(channel.readerWaiting, false);
            }
            if (wakeReader)
                WakeConditionVariable(&channel.wake);
            return TRUE;
        }
        if (waitOrGiveUp(channel.arrived.get(), bodyLookInterval, deadline, waiting, request) == Wait::gaveUp)
            return FALSE;
    }
}

void RequestCallThread::stopReadingBody()
{
    if (channel_ && channel_->readingBody)
        leave();
}

void RequestCallThread::leave()
{
    if (!channel_)
        return;
    {
        const std::lock_guard lock(channel_->lock);
        channel_->leaving = true;
    }
    WakeConditionVariable(&channel_->wake);
    channel_.reset();
}

bool TimedRequest::sendAndReceive(BlockingRequestCall send)
{
    return calls.run(handle, send, limits.untilSent(), waiting) &&
           calls.run(handle, receiveResponse, limits.receive, waiting);
}

bool TimedRequest::readBody(std::uint8_t* into, DWORD size, DWORD& received)
{
    return calls.readBody(handle, into, size, limits.receive, waiting, received) != FALSE;
}

} // namespace Zelto
