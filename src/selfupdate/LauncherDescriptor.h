#pragma once

#include "manifest/PublishedFormats.h"

#include <cstdint>
#include <string>
#include <string_view>

// The signed launcher descriptor that names the newest launcher build. Portable.
namespace Zelto {

inline constexpr std::string_view launcherBuildMarkerPrefix = "QOR_ZELTO_LAUNCHER_BUILD_";
inline constexpr std::size_t launcherSignatureLimit = 256;

struct LauncherDescriptor {
    std::uint64_t build = 0;
    std::uint64_t size = 0;
    std::string digest; // 64 lowercase hexadecimal digits
};

// Exactly two LF-separated lines (a final LF allowed, CR never stripped):
// "ZELTO-LAUNCHER\t1\t<1-16 digits>" and "F\t<digest>\t<1-9 digits>\tZeltoLauncher.exe" with one
// trailing TAB tolerated. Fails with the descriptor sentences.
LauncherDescriptor parseLauncherDescriptor(std::string_view descriptor);

// True for exactly length characters of 0-9 and a-f.
bool isLowerHex(std::string_view text, std::size_t length);

} // namespace Zelto
