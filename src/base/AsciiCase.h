#pragma once

#include <algorithm>
#include <string_view>

// Letter case of the ASCII letters A-Z only, for names compared against fixed lists. Other
// bytes, each byte of a multi-byte UTF-8 character too, compare exactly.
namespace Zelto {

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

} // namespace Zelto
