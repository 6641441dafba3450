#pragma once

#include "manifest/LauncherMachine.h"
#include "manifest/PublishedFormats.h"

#include <cstdint>
#include <filesystem>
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
// most 64 MiB that carries "QOR_ZELTO_LAUNCHER_BUILD_<build>" followed by a zero byte. Returns
// the image's machine: only launchers of that machine may be offered it.
LauncherMachine checkLauncherExecutable(std::string_view image, std::uint64_t build);

// "x86" or "x64", as operators name them.
std::string_view machineName(LauncherMachine machine);

// The folder of a launcher site that holds one machine's current build and releases.
std::filesystem::path machineSiteFolder(const std::filesystem::path& site, LauncherMachine machine);

} // namespace Zelto::Publish
