#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Zelto {

// Window or headless start. Paths are exactly as given; the entry makes them absolute.
struct StartOptions {
    std::optional<std::wstring> configPath;     // --config FILE; the last one wins
    std::optional<std::wstring> screenshotPath; // --screenshot FILE; the last one wins
    bool headless = false;                      // --update
};

// The helper copy of the launcher: exactly "--apply-launcher-update VALUE" and nothing else.
struct ReplacementRequest {
    std::wstring handleText;
};

// An argument the launcher does not know: the process ends with exit code 2, silently.
struct UnrecognisedArgument {};

using ParsedCommandLine = std::variant<StartOptions, ReplacementRequest, UnrecognisedArgument>;

// arguments[0] is the program. Comparisons are exact and case-sensitive.
ParsedCommandLine parseCommandLine(const std::vector<std::wstring>& arguments);

} // namespace Zelto
