#include "app/StartupFailure.h"

#include "base/LauncherLog.h"

#include <windows.h>

namespace Zelto {

void reportStartupFailure(std::string_view message, const std::filesystem::path& logFolder, bool headless)
{
    appendToLauncherLog(message, logFolder);
    if (!headless)
        MessageBoxW(nullptr, displayText(message).c_str(), L"QOR Zelto Launcher", MB_ICONERROR);
}

} // namespace Zelto
