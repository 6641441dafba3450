#pragma once

namespace Zelto::TestSupport {

// The exit code of the caller when the delay-load hook refused to bind zelto-planted.dll.
inline constexpr unsigned moduleRefusedExit = 3;

} // namespace Zelto::TestSupport
