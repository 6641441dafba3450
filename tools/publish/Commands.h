#pragma once

#include <span>

// The tool's sub-commands. Each parses its own options, prints its help for --help, and
// returns the process exit code; failures are raised (see main).
namespace Zelto::Publish {

int runKeygen(std::span<char* const> arguments);
int runRelease(std::span<char* const> arguments);
int runLauncher(std::span<char* const> arguments);
int runTicket(std::span<char* const> arguments);
int runVerify(std::span<char* const> arguments);
int runDiff(std::span<char* const> arguments);

} // namespace Zelto::Publish
