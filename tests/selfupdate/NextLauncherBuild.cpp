// Test builds only: the build number of the "next" launcher build, linked together with its
// own build marker in place of the library's definition.
#include "selfupdate/RunningLauncherBuild.h"

namespace Zelto {

std::uint64_t runningLauncherBuild()
{
    return ZELTO_NEXT_LAUNCHER_BUILD;
}

} // namespace Zelto
