#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the operators' tool zelto-publish writes and the launcher reads, defined once for both:
// signed-text prefixes, size limits and file names. Portable; the tool builds it natively.
namespace Zelto {

// A signature covers its prefix immediately followed by the bytes exactly as served.
inline constexpr std::string_view manifestSignaturePrefix = "ZELTO-MANIFEST-V1\n";
inline constexpr std::string_view launcherSignaturePrefix = "ZELTO-LAUNCHER-V1\n";

inline constexpr std::size_t maxManifestSize = 201326592;       // 192 MiB
inline constexpr std::size_t maxLauncherDescriptorSize = 4096;
inline constexpr std::uint64_t maxLauncherSize = 67108864;      // 64 MiB, the launcher executable

// A release, and a launcher build, is "manifest.txt" and its signature "manifest.sig".
inline constexpr std::string_view manifestFileName = "manifest.txt";
inline constexpr std::string_view signatureFileName = "manifest.sig";
inline constexpr std::string_view launcherExecutableName = "ZeltoLauncher.exe";

// The first launcher build that reads format 3 manifests (chunked files). Older builds refuse
// them with "Unsupported manifest format.", so a site must publish this build or a newer one
// before its first format 3 release.
inline constexpr std::uint64_t firstChunkedLauncherBuild = 2026121601;

// The launcher descriptor's first line starts with this, then the build number.
inline constexpr std::string_view launcherDescriptorHeader = "ZELTO-LAUNCHER\t1\t";

// A launch ticket: 516 bytes starting with this 15-character tag and its zero byte.
inline constexpr std::size_t launchTicketSize = 516;
inline constexpr char launchTicketTag[16] = "ZELTO-LAUNCH-V1";

} // namespace Zelto
