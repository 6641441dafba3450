#pragma once

#include <windows.h>

namespace Zelto {

// The process entry: parses the command line, chooses the mode and returns the exit code.
int runLauncher(HINSTANCE instance);

} // namespace Zelto
