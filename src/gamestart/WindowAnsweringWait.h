#pragma once

#include "net/RequestCallThread.h"

#include <windows.h>

#include <chrono>

// Waiting on the window thread for a request while the window goes on painting and answering
// the player: the thread's messages are dispatched as they come, the main window's dialog keys
// included. A quit message (the player closed the window) gives the request up; it is posted
// again when the wait is over, for the main message loop to end on. Windows only.
namespace Zelto {

class WindowAnsweringWait {
public:
    // window: the main window whose dialog keys (Tab, Escape) work as in the main loop; may be
    // null.
    explicit WindowAnsweringWait(HWND window);
    ~WindowAnsweringWait();
    WindowAnsweringWait(const WindowAnsweringWait&) = delete;
    WindowAnsweringWait& operator=(const WindowAnsweringWait&) = delete;

    const CallWaiting& waiting() const { return waiting_; }

private:
    bool waitFor(HANDLE event, std::chrono::milliseconds limit);
    void answerMessages();

    HWND window_;
    bool quit_ = false;
    int quitCode_ = 0;
    CallWaiting waiting_;
};

} // namespace Zelto
