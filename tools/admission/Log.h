#pragma once

#include <string>
#include <string_view>

namespace Zelto::Admission {

// One line on standard error (the journal, or the log spawn-fcgi was given), written at once so
// that the lines of concurrent requests never interleave.
void logLine(std::string_view text);

// Text from a request, made safe for one log line: at most limit characters, anything but
// printable ASCII shown as \xHH.
std::string printable(std::string_view text, std::size_t limit = 80);

} // namespace Zelto::Admission
