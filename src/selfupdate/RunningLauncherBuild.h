#pragma once

#include <cstdint>

namespace Zelto {

// This launcher's compiled-in build number, the one its build marker carries.
std::uint64_t runningLauncherBuild();

} // namespace Zelto
