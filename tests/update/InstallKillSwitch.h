#pragma once

#include <windows.h>

namespace Zelto::TestSupport {

// Set to k, a test build with the kill switch linked in terminates itself right after k entries
// of an install were committed (0: right after the journal was committed).
inline constexpr wchar_t killAfterCommitsVariable[] = L"ZELTO_TEST_KILL_AFTER_COMMITS";
inline constexpr DWORD killedByFaultPointExitCode = 77;

} // namespace Zelto::TestSupport
