#pragma once

#include <windows.h>

#include <filesystem>

namespace Zelto {

// The launcher window; its result is the process exit code. configPath and screenshotPath are
// absolute or empty. With a screenshot path, one frame is written to that PNG file instead of
// showing the window.
int runLauncherWindow(HINSTANCE instance, const std::filesystem::path& configPath,
                      const std::filesystem::path& screenshotPath);

} // namespace Zelto
