#include "base/CommandLineText.h"

#include <stdexcept>

namespace Zelto {

std::wstring quotedCommandLineArgument(std::wstring_view argument)
{
    if (argument.find(L'\0') != std::wstring_view::npos)
        throw std::invalid_argument("A command-line argument cannot hold a zero character.");
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: there each stands for half of itself.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring composeCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments)
{
    if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos)
        throw std::invalid_argument("A program path cannot hold a quote or a zero character.");
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
    for (const auto& argument : arguments)
        commandLine += L" " + quotedCommandLineArgument(argument);
    return commandLine;
}

} // namespace Zelto
