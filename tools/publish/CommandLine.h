#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto::Publish {

// A command line the tool cannot act on; reported with a pointer to --help, exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::string_view name; // without the leading "--"
    bool takesValue;
};

// "--name value" and "--name=value" options and "--flag" switches; nothing positional.
class CommandLine {
public:
    CommandLine(std::span<char* const> arguments, std::span<const OptionSpec> specs);

    bool helpRequested() const { return help_; }
    bool flag(std::string_view name) const { return values_.contains(std::string(name)); }
    std::optional<std::string> optional(std::string_view name) const;
    std::string required(std::string_view name) const;

    // Decimal number in [minimum, maximum]; an absent option gives fallback.
    std::uint64_t number(std::string_view name, std::uint64_t minimum, std::uint64_t maximum,
                         std::optional<std::uint64_t> fallback = std::nullopt) const;

    // Exactly one of the named options must be present; returns its name.
    std::string_view oneOf(std::string_view first, std::string_view second) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
    bool help_ = false;
};

// Prints a command's help text to standard output; returns the exit code 0.
int printHelp(std::string_view text);

// Decimal digits only, no sign, no spaces, no overflow.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// A byte count: digits with an optional K, M or G suffix (binary units), e.g. 64M.
std::optional<std::uint64_t> parseByteCount(std::string_view text);

} // namespace Zelto::Publish
