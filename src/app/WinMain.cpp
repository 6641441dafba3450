#include "app/LauncherEntry.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return Zelto::runLauncher(instance);
}
