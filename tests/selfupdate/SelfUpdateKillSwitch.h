#pragma once

#include <windows.h>

namespace Zelto::TestSupport {

// The exit code of a test launcher stopped by its kill switch.
inline constexpr UINT killedAtStepExitCode = 77;

} // namespace Zelto::TestSupport
