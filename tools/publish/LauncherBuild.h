#pragma once

#include "manifest/PublishedFormats.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelto::Publish {

struct LauncherBuildRecord {
    std::uint64_t build = 0;
    std::string digest; // 64 lowercase hex
    std::uint64_t size = 0;
};

// The signed descriptor: "ZELTO-LAUNCHER\t1\t<build>\nF\t<digest>\t<size>\tZeltoLauncher.exe\n".
std::string composeLauncherDescriptor(const LauncherBuildRecord& record);

// Reads a descriptor back with the launcher's rules (exactly two lines, 1 to 16 build digits,
// 1 to 9 size digits, lowercase digest, the fixed file name); fails naming what is wrong.
LauncherBuildRecord parseLauncherDescriptorText(std::string_view descriptor);

// What a launcher checks before it runs a downloaded build: a PE image for x86 or x64 of at
// most 64 MiB that carries "QOR_ZELTO_LAUNCHER_BUILD_<build>" followed by a zero byte.
void checkLauncherExecutable(std::string_view image, std::uint64_t build);

} // namespace Zelto::Publish
