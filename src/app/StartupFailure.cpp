#include "app/StartupFailure.h"

#include "base/LauncherLog.h"

#include <windows.h>

namespace Zelto {

void reportStartupFailure(std::string_view message, const std::filesystem::path& logFolder, bool headless)
{
    appendToLauncherLog(message, logFolder);
    if (headless)
        return;
    // A window that the failure tore down has asked the thread to quit. The box's own message
    // loop would take that request and close the box before the player could read it.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    MessageBoxW(nullptr, displayText(message).c_str(), L"QOR Zelto Launcher", MB_ICONERROR);
}

} // namespace Zelto
