#include "selfupdate/LauncherStartReport.h"

#include "base/UserError.h"
#include "update/UpdaterCache.h"

#include <array>
#include <string>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

std::wstring startEventName(const fs::path& launcherFolder)
{
    return L"Local\\QORZeltoLauncherStarted-" + updaterCacheFor(launcherFolder).filename().native();
}

UniqueHandle openStartEvent(const fs::path& launcherFolder, DWORD access) noexcept
{
    try {
        return UniqueHandle(OpenEventW(access, FALSE, startEventName(launcherFolder).c_str()));
    } catch (...) {
        return UniqueHandle();
    }
}

} // namespace

LauncherStartWatch::LauncherStartWatch(const fs::path& launcherFolder)
    : event_(CreateEventW(nullptr, TRUE, FALSE, startEventName(launcherFolder).c_str()))
{
    // An event of that name that some other holder kept signalled must not count as a report.
    if (!event_ || !ResetEvent(event_.get()))
        failWithLastError("Cannot prepare the launcher replacement context.", launcherFolder);
}

bool LauncherStartWatch::reported(HANDLE launcherProcess, DWORD timeoutMs) const
{
    // The event comes first: a launcher that reported and has already ended did come up.
    const std::array<HANDLE, 2> waits{event_.get(), launcherProcess};
    return WaitForMultipleObjects(2, waits.data(), FALSE, timeoutMs) == WAIT_OBJECT_0;
}

void reportLauncherStarted(const fs::path& launcherFolder) noexcept
{
    if (const UniqueHandle event = openStartEvent(launcherFolder, EVENT_MODIFY_STATE))
        SetEvent(event.get());
}

bool launcherStartAwaited(const fs::path& launcherFolder) noexcept
{
    const UniqueHandle event = openStartEvent(launcherFolder, SYNCHRONIZE);
    return event && WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT;
}

} // namespace Zelto
