// What a task bar button does for a minimised window, which the test X server has no window
// manager to do: restores the top-level window of the given title. Exits with 1 when there is
// none.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    const HWND window = argc == 2 ? FindWindowW(nullptr, argv[1]) : nullptr;
    if (!window)
        return 1;
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(window);
    return 0;
}
