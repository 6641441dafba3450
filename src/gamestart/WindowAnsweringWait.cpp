#include "gamestart/WindowAnsweringWait.h"

namespace Zelto {

WindowAnsweringWait::WindowAnsweringWait(HWND window)
    : window_(window),
      waiting_{[this](HANDLE event, std::chrono::milliseconds limit) { return waitFor(event, limit); },
               [this] { return quit_; }}
{
}

WindowAnsweringWait::~WindowAnsweringWait()
{
    if (quit_)
        PostQuitMessage(quitCode_);
}

bool WindowAnsweringWait::waitFor(HANDLE event, std::chrono::milliseconds limit)
{
    const DWORD wait =
        MsgWaitForMultipleObjectsEx(1, &event, DWORD(limit.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (wait == WAIT_OBJECT_0)
        return true;
    if (wait == WAIT_OBJECT_0 + 1)
        answerMessages();
    return false;
}

void WindowAnsweringWait::answerMessages()
{
    MSG message;
    while (!quit_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit_ = true;
            quitCode_ = int(message.wParam);
        } else if (!window_ || !IsDialogMessageW(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

} // namespace Zelto
