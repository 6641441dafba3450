#include "CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Zelto::Publish {

CommandLine::CommandLine(std::span<char* const> arguments, std::span<const OptionSpec> specs)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            help_ = true;
            continue;
        }
        if (!argument.starts_with("--"))
            throw UsageError("unexpected argument '" + std::string(argument) + "'");
        argument.remove_prefix(2);
        std::optional<std::string_view> inlineValue;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            inlineValue = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto spec = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return s.name == argument; });
        if (spec == specs.end())
            throw UsageError("unknown option --" + std::string(argument));
        if (values_.contains(argument))
            throw UsageError("option --" + std::string(argument) + " given twice");
        std::string value;
        if (spec->takesValue) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                throw UsageError("option --" + std::string(argument) + " needs a value");
        } else if (inlineValue) {
            throw UsageError("option --" + std::string(argument) + " takes no value");
        }
        values_.emplace(std::string(argument), std::move(value));
    }
}

std::optional<std::string> CommandLine::optional(std::string_view name) const
{
    const auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::string CommandLine::required(std::string_view name) const
{
    auto value = optional(name);
    if (!value)
        throw UsageError("missing option --" + std::string(name));
    if (value->empty())
        throw UsageError("option --" + std::string(name) + " is empty");
    return *value;
}

std::uint64_t CommandLine::number(std::string_view name, std::uint64_t minimum, std::uint64_t maximum,
                                  std::optional<std::uint64_t> fallback) const
{
    const auto text = fallback ? optional(name) : std::optional(required(name));
    if (!text)
        return *fallback;
    const auto value = parseDecimal(*text);
    if (!value || *value < minimum || *value > maximum)
        throw UsageError("option --" + std::string(name) + " must be a whole number from " + std::to_string(minimum)
                         + " to " + std::to_string(maximum));
    return *value;
}

std::string_view CommandLine::oneOf(std::string_view first, std::string_view second) const
{
    const bool hasFirst = values_.contains(first);
    if (hasFirst == values_.contains(second))
        throw UsageError("give exactly one of --" + std::string(first) + " and --" + std::string(second));
    return hasFirst ? first : second;
}

int printHelp(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parseByteCount(std::string_view text)
{
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
    }
    if (shift != 0)
        text.remove_suffix(1);
    const auto value = parseDecimal(text);
    if (!value || *value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    return *value << shift;
}

} // namespace Zelto::Publish
