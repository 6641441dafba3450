/*
 * Turns a key of the Links section into a shell launch: the address is read anew on each call and
 * reaches ShellExecuteW only after isOpenableLink accepts it.
 */
#include "ui/ConfiguredLinks.h"

#include "config/LauncherConfiguration.h"
#include "ui/LauncherText.h"

#include <shellapi.h>

namespace Zelto {

void openConfiguredLink(LauncherWindow& window, std::wstring_view key)
{
    const std::wstring address = readLauncherSetting(window.configPath, L"Links", key, L"");
    if (isOpenableLink(address))
        ShellExecuteW(window.window, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else
        MessageBoxW(window.window, L"This page is not available yet. Please try again later.", L"QOR Zelto",
                    MB_ICONINFORMATION);
}

} // namespace Zelto
