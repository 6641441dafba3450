#pragma once

#include <optional>
#include <string>
#include <string_view>

// Configuration files written as UTF-8. The platform's profile-string service reads a file
// without a byte-order mark in the ANSI code page, so a UTF-8 file from a current editor would
// turn every non-ASCII character into two. The launcher reads such files itself, by the same
// rules the service applies to the files it reads well; every other file stays with the service.
namespace Zelto {

// Units of the service's result buffer, its terminating zero included.
inline constexpr std::size_t profileResultCapacity = 4096;

// The text of a file that is read as UTF-8: one that begins with the UTF-8 byte-order mark and is
// valid UTF-8 after it, or one without a byte-order mark that is valid UTF-8 throughout and holds
// at least one non-ASCII character. nullopt for every other file (UTF-16 with a byte-order mark,
// ANSI, plain ASCII), which the platform reads as it always has. An ANSI file whose bytes also
// happen to form valid UTF-8 is read as UTF-8: such text is rare, while UTF-8 is what editors write.
std::optional<std::wstring> utf8ProfileText(std::string_view fileBytes);

// The value of key in section, as the service returns it: names matched without regard to
// letter case and with surrounding white space ignored, the first matching section and in it the
// first matching line counting, the value trimmed at both ends, one pair of enclosing quotes (both
// ' or both ") removed and the result cut to profileResultCapacity - 1 units. nullopt when the
// section or the key is absent, or the key's line has no "=".
std::optional<std::wstring> profileString(std::wstring_view text, std::wstring_view section, std::wstring_view key);

} // namespace Zelto
