#include "selfupdate/RunningLauncherBuild.h"

#include "BuildConstants.h"

namespace Zelto {

// Alone in its object, like the build marker beside the entry: a test build of another number
// links its own definition together with its own marker.
std::uint64_t runningLauncherBuild()
{
    return BuildConstants::launcherBuild;
}

} // namespace Zelto
