#pragma once

#include <cstdint>
#include <string_view>

namespace Zelto {

// What a downloaded launcher must be besides its digest: a PE image for x86 or x64 that carries
// the build marker "QOR_ZELTO_LAUNCHER_BUILD_<build>" followed by a zero byte. Fails with
// "The launcher update is not a Windows executable.", "Invalid launcher executable header." or
// "The launcher update build does not match its signed descriptor.".
void checkLauncherImage(std::string_view image, std::uint64_t build);

} // namespace Zelto
