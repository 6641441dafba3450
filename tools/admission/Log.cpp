/*
 * Builds each line whole before a single write to standard error, and escapes request text for it.
 */
#include "Log.h"

#include <cstdio>
#include <unistd.h>

namespace Zelto::Admission {

void logLine(std::string_view text)
{
    const std::string line = "zelto-admission-signer: " + std::string(text) + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string printable(std::string_view text, std::size_t limit)
{
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        // The backslash is escaped too, so text already holding \x41 cannot pass for an escaped
        // byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    if (text.size() > limit)
        shown += "...";
    return shown;
}

} // namespace Zelto::Admission
