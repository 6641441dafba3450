#pragma once

#include "manifest/LauncherMachine.h"

#include <cstdint>
#include <string_view>

namespace Zelto {

// What a downloaded launcher must be besides its digest: a PE image for x86 or x64 that carries
// the build marker "QOR_ZELTO_LAUNCHER_BUILD_<build>" followed by a zero byte, made for the
// machine of the launcher that will be replaced by it. Fails with "The launcher update is not a
// Windows executable.", "Invalid launcher executable header.", "The launcher update build does
// not match its signed descriptor." or, for the other one of x86 and x64, the machine sentence.
void checkLauncherImage(std::string_view image, std::uint64_t build, LauncherMachine machine);

// An x86 launcher on 32-bit Windows that installed an x64 build would never start again.
inline constexpr std::string_view otherMachineMessage =
    "The launcher update is built for a different Windows architecture (32-bit or 64-bit) than this launcher. "
    "Contact the administrator.";

} // namespace Zelto
