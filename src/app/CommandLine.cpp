/*
 * Tries the exact three-argument helper form first, then reads options from left to right and
 * gives up at the first one it cannot place.
 */
#include "app/CommandLine.h"

namespace Zelto {

ParsedCommandLine parseCommandLine(const std::vector<std::wstring>& arguments)
{
    if (arguments.size() == 3 && arguments[1] == L"--apply-launcher-update")
        return ReplacementRequest{arguments[2]};

    StartOptions options;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        // An option that needs a value but comes last, such as a lone --config, therefore ends as
        // unrecognised.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == L"--update")
            options.headless = true;
        else if (argument == L"--config" && hasValue)
            options.configPath = arguments[++i];
        else if (argument == L"--screenshot" && hasValue)
            options.screenshotPath = arguments[++i];
        else
            return UnrecognisedArgument{};
    }
    return options;
}

} // namespace Zelto
