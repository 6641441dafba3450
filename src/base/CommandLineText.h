#pragma once

#include <string>
#include <string_view>
#include <vector>

// Command lines for the processes the launcher starts, written so that the platform's standard
// splitting (CommandLineToArgvW, and the C runtime's) gives back exactly the arguments put in:
// no text inside an argument can end it early or add another. Pure text; builds everywhere.
namespace Zelto {

// One argument in double quotes, with the backslashes before a quote (and before the closing
// quote) doubled and every quote escaped. Throws std::invalid_argument for a zero character,
// which would end the whole command line.
std::wstring quotedCommandLineArgument(std::wstring_view argument);

// The program in double quotes, then each argument quoted as above, separated by spaces. The
// program is split by a simpler rule (up to the next quote), so it must not hold a quote;
// Windows file names never do. Throws std::invalid_argument otherwise.
std::wstring composeCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

} // namespace Zelto
