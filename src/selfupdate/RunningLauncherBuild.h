#pragma once

#include "manifest/LauncherMachine.h"

#include <cstdint>

namespace Zelto {

// This launcher's compiled-in build number, the one its build marker carries.
std::uint64_t runningLauncherBuild();

// The machine this launcher is built for: the only one whose builds it downloads and installs.
constexpr LauncherMachine runningLauncherMachine()
{
#if defined(__x86_64__) || defined(_M_X64)
    return LauncherMachine::x64;
#elif defined(__i386__) || defined(_M_IX86)
    return LauncherMachine::x86;
#else
#error "The launcher is built for x86 or x64 only."
#endif
}

} // namespace Zelto
