#include "app/LauncherEntry.h"

namespace Zelto {

int runLauncher(HINSTANCE)
{
    SetProcessDPIAware();
    return 1;
}

} // namespace Zelto
