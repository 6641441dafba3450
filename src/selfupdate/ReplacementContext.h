#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The private record a launcher hands to its replacement helper in an inherited section, and
// the handle text of the helper's command line.
namespace Zelto {

inline constexpr std::size_t replacementContextSize = 131132;
inline constexpr std::size_t replacementPathUnits = 32768; // including the terminating zero

struct ReplacementContext {
    std::uint32_t parentProcess = 0;    // handle values, valid in the helper
    std::uint32_t acknowledgeEvent = 0;
    std::wstring launcherFolder;        // UTF-16 units, fewer than replacementPathUnits
    std::string identifier;             // 32 lowercase hexadecimal digits
    // The configuration file the launcher was started with (--config), absolute, or empty for
    // the embedded configuration: the restarted launcher gets the same one.
    std::wstring configurationFile;
};

// Little-endian: tag "ZELTO-SELF-V2" padded to 16 bytes, the two handles, the folder as
// zero-terminated UTF-16 in 65,536 bytes, the identifier as zero-terminated ASCII in 33 bytes,
// three zero bytes, then the configuration file as zero-terminated UTF-16 in 65,536 bytes. The
// folder and the configuration file must be shorter than replacementPathUnits.
std::vector<std::uint8_t> encodeReplacementContext(const ReplacementContext& context);

// The inverse. Fails with "Invalid launcher update context." when the tag is wrong, a path or
// the identifier has no terminating zero, the identifier is not 32 lowercase hex digits, or the
// configuration file is neither empty nor absolute.
ReplacementContext decodeReplacementContext(std::span<const std::uint8_t, replacementContextSize> record);

// 1 to 20 decimal digits with a value that fits 64 bits; nothing otherwise.
std::optional<std::uint64_t> parseHandleText(std::wstring_view text);

} // namespace Zelto
