#include "config/EmbeddedConfiguration.h"

#include "base/TextEncoding.h"

namespace Zelto {
namespace {

// Only these three: a line's other characters, such as a vertical tab or a no-break space,
// belong to its text.
constexpr std::string_view lineBlanks = " \t\r";

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(lineBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(lineBlanks) - first + 1);
}

// Upper-cases a-z only, so that names match the same way whatever the locale.
std::wstring asciiUpper(std::wstring_view name)
{
    std::wstring upper(name);
    for (wchar_t& unit : upper) {
        if (unit >= L'a' && unit <= L'z')
            unit = static_cast<wchar_t>(unit - (L'a' - L'A'));
    }
    return upper;
}

std::wstring tableKey(std::wstring_view section, std::wstring_view key)
{
    return asciiUpper(section) + L'\n' + asciiUpper(key);
}

bool isComment(std::string_view line)
{
    return line.front() == ';' || line.front() == '#';
}

bool isSectionHeader(std::string_view line)
{
    return line.front() == '[' && line.back() == ']';
}

} // namespace

EmbeddedConfiguration EmbeddedConfiguration::parse(std::string_view text)
{
    EmbeddedConfiguration configuration;
    std::wstring section;
    while (!text.empty()) {
        const size_t lineEnd = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, lineEnd));
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

        if (line.empty() || isComment(line))
            continue;
        if (isSectionHeader(line)) {
            section = toWide(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::wstring key = toWide(trimmed(line.substr(0, equals)));
        configuration.values_.insert_or_assign(tableKey(section, key),
                                               toWide(trimmed(line.substr(equals + 1))));
    }
    return configuration;
}

std::wstring EmbeddedConfiguration::lookup(std::wstring_view section, std::wstring_view key,
                                           std::wstring_view fallback) const
{
    const auto found = values_.find(tableKey(section, key));
    return found == values_.end() ? std::wstring(fallback) : found->second;
}

} // namespace Zelto
