// Test builds only: replaces the launcher's empty install fault point with one that kills the
// process at the step named by ZELTO_TEST_KILL_AFTER_COMMITS, the way a crash or a power cut
// would: no unwinding, no clean-up, no flushing beyond what the install itself did.
#include "InstallKillSwitch.h"

#include "update/InstallFaultPoint.h"

#include <cwchar>

namespace Zelto {

void afterInstallStepCommitted(std::size_t committed, std::size_t)
{
    wchar_t value[32] = {};
    const DWORD length = GetEnvironmentVariableW(TestSupport::killAfterCommitsVariable, value, 32);
    if (length == 0 || length >= 32)
        return;
    if (std::wcstoul(value, nullptr, 10) == committed)
        TerminateProcess(GetCurrentProcess(), TestSupport::killedByFaultPointExitCode);
}

} // namespace Zelto
