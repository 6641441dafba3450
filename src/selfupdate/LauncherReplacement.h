#pragma once

#include <string_view>

namespace Zelto {

// The helper copy's replacement mode, run when the command line is exactly
// "--apply-launcher-update HANDLE". Returns the process exit code: 0 success, 1 failure.
int applyLauncherUpdate(std::wstring_view handleText);

} // namespace Zelto
