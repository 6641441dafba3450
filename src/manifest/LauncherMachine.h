#pragma once

#include <cstdint>
#include <string_view>

// Which launcher builds a launcher may install, shared with zelto-publish, which lays out the
// launcher site accordingly. Portable.
namespace Zelto {

// The processor a launcher build is made for: the machine field of its PE header. A launcher
// installs only builds for its own machine (an x64 build never starts on 32-bit Windows).
enum class LauncherMachine : std::uint16_t { x86 = 0x014C, x64 = 0x8664 };

// Where one machine's builds live below LauncherUpdateUrl, each with its own
// "current/manifest.txt" and "releases/<build>/": x64 builds at the top, where every launcher
// looked before x86 builds were published (the only release build was x64), x86 builds in
// "x86/". A launcher reads only its own machine's folder.
constexpr std::string_view launcherSiteFolder(LauncherMachine machine)
{
    return machine == LauncherMachine::x86 ? "x86/" : "";
}

} // namespace Zelto
