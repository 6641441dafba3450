// Fuzzes parseCommandLine and the helper's handle text. The input is UTF-16LE units, a zero unit
// between arguments. A command line is the helper's request exactly when it is
// "--apply-launcher-update VALUE"; otherwise it is refused as unrecognised or read as options
// that, written out again, parse back the same. parseHandleText takes exactly the decimal texts
// of 1 to 20 digits whose value fits 64 bits.
#include "FuzzInvariants.h"

#include "app/CommandLine.h"
#include "selfupdate/ReplacementContext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelto::Fuzz {
namespace {

std::vector<std::wstring> argumentsFrom(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::wstring> arguments{L"ZeltoLauncher.exe", L""};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            arguments.emplace_back();
        else
            arguments.back() += unit;
    }
    if (arguments.back().empty())
        arguments.pop_back();
    return arguments;
}

std::vector<std::wstring> writtenOut(const StartOptions& options)
{
    std::vector<std::wstring> arguments{L"ZeltoLauncher.exe"};
    if (options.headless)
        arguments.push_back(L"--update");
    if (options.configPath)
        arguments.insert(arguments.end(), {L"--config", *options.configPath});
    if (options.screenshotPath)
        arguments.insert(arguments.end(), {L"--screenshot", *options.screenshotPath});
    return arguments;
}

bool sameOptions(const StartOptions& a, const StartOptions& b)
{
    return a.headless == b.headless && a.configPath == b.configPath && a.screenshotPath == b.screenshotPath;
}

void requireHandleText(std::wstring_view text)
{
    const auto value = parseHandleText(text);
    const bool digits = !text.empty() && text.size() <= 20 && text.find_first_not_of(L"0123456789") == std::wstring::npos;
    if (!digits) {
        require(!value, "only decimal digits are a handle");
        return;
    }
    // Fits 64 bits: compare the digits, without leading zeros, with the largest value's.
    const std::wstring_view significant = text.substr(std::min(text.find_first_not_of(L'0'), text.size()));
    constexpr std::wstring_view largest = L"18446744073709551615";
    const bool fits = significant.size() < largest.size() || significant <= largest;
    require(value.has_value() == fits, "a handle is every decimal that fits 64 bits");
    if (value)
        require(std::to_wstring(*value) == (significant.empty() ? L"0" : std::wstring(significant)),
                "a handle's value is its digits");
}

} // namespace
} // namespace Zelto::Fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const std::vector<std::wstring> arguments = Fuzz::argumentsFrom(data, size);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    const bool helper = arguments.size() == 3 && arguments[1] == L"--apply-launcher-update";
    Fuzz::require(std::holds_alternative<ReplacementRequest>(parsed) == helper,
                  "the helper's request is exactly --apply-launcher-update and a value");
    if (const auto* request = std::get_if<ReplacementRequest>(&parsed)) {
        Fuzz::require(request->handleText == arguments[2], "the helper gets its value as given");
        Fuzz::requireHandleText(request->handleText);
    } else if (const auto* options = std::get_if<StartOptions>(&parsed)) {
        const ParsedCommandLine again = parseCommandLine(Fuzz::writtenOut(*options));
        Fuzz::require(std::holds_alternative<StartOptions>(again) &&
                          Fuzz::sameOptions(std::get<StartOptions>(again), *options),
                      "options written out parse back the same");
    }
    if (arguments.size() > 1)
        Fuzz::requireHandleText(arguments.back());
    return 0;
}
