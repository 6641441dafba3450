#include "net/RequestCallThread.h"

#include "base/UniqueHandle.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Zelto {

namespace {

// How often a wait looks at the cancellation: a player's close takes effect within this.
constexpr std::chrono::milliseconds stopCheckInterval(50);

DWORD toMilliseconds(std::chrono::milliseconds duration)
{
    return DWORD(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, INFINITE - 1));
}

BOOL receiveResponse(HINTERNET request, DWORD*)
{
    return WinHttpReceiveResponse(request, nullptr);
}

BOOL queryDataAvailable(HINTERNET request, DWORD* available)
{
    return WinHttpQueryDataAvailable(request, available);
}

} // namespace

// What the caller and the call thread share. The thread keeps it alive while a call it was
// left with still runs.
struct RequestCallThread::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    HINTERNET request = nullptr;
    BlockingRequestCall call = nullptr;
    bool leaving = false;
    BOOL result = FALSE;
    DWORD error = 0;
    DWORD value = 0;
    UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

void RequestCallThread::serve(const std::shared_ptr<Channel>& channel)
{
    for (;;) {
        BlockingRequestCall call = nullptr;
        HINTERNET request = nullptr;
        {
            std::unique_lock lock(channel->mutex);
            channel->wake.wait(lock, [&] { return channel->call || channel->leaving; });
            if (channel->leaving)
                return;
            call = std::exchange(channel->call, nullptr);
            request = channel->request;
        }
        DWORD value = 0;
        const BOOL result = call(request, &value);
        const DWORD error = result ? ERROR_SUCCESS : GetLastError();
        {
            const std::lock_guard lock(channel->mutex);
            channel->result = result;
            channel->error = error;
            channel->value = value;
        }
        SetEvent(channel->done.get());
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

BOOL RequestCallThread::run(UniqueInternet& request, BlockingRequestCall call, std::chrono::milliseconds limit,
                            const CallWaiting& waiting, DWORD* value)
{
    if (!request) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!channel_) {
        auto channel = std::make_shared<Channel>();
        if (!channel->done)
            return FALSE;
        std::thread([channel] { serve(channel); }).detach();
        channel_ = std::move(channel);
    }
    {
        const std::lock_guard lock(channel_->mutex);
        channel_->request = request.get();
        channel_->call = call;
    }
    channel_->wake.notify_one();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (waiting.waitFor(channel_->done.get(), std::clamp(left, std::chrono::milliseconds::zero(),
                                                              stopCheckInterval))) {
            std::unique_lock lock(channel_->mutex);
            const BOOL result = channel_->result;
            const DWORD error = channel_->error;
            if (value)
                *value = channel_->value;
            lock.unlock();
            SetLastError(error);
            return result;
        }
        const bool stopped = waiting.stopRequested && waiting.stopRequested();
        if (stopped || left <= std::chrono::milliseconds::zero()) {
            leave();
            request.reset();
            SetLastError(stopped ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_WINHTTP_TIMEOUT);
            return FALSE;
        }
    }
}

void RequestCallThread::leave()
{
    if (!channel_)
        return;
    {
        const std::lock_guard lock(channel_->mutex);
        channel_->leaving = true;
    }
    channel_->wake.notify_one();
    channel_.reset();
}

bool TimedRequest::sendAndReceive(BlockingRequestCall send)
{
    return calls.run(handle, send, limits.untilSent(), waiting) &&
           calls.run(handle, receiveResponse, limits.receive, waiting);
}

bool TimedRequest::waitForBody(DWORD& available)
{
    return calls.run(handle, queryDataAvailable, limits.receive, waiting, &available) != FALSE;
}

} // namespace Zelto
