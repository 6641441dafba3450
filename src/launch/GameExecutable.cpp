#include "launch/GameExecutable.h"

#include <algorithm>

namespace Zelto {

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool executableNameChanged(const UpdateSettings& settings)
{
    return !settings.installedExecutable.empty() &&
           !equalsIgnoringAsciiCase(settings.installedExecutable, settings.clientExecutable);
}

} // namespace Zelto
