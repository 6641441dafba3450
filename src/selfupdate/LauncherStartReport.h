#pragma once

#include "base/UniqueHandle.h"

#include <filesystem>

// How a launcher that its replacement helper has just started tells the helper that it came
// up: "Local\QORZeltoLauncherStarted-<installation identity of L>", an event that the helper
// creates and waits on, and that a launcher of L sets once its start-up recovery has run and it
// holds its instance lock. The event lives only as long as the waiting helper holds it, so a
// helper that died leaves nothing behind that could be taken for a wait. Windows only.
namespace Zelto {

// The helper's side, created before the launcher is started.
class LauncherStartWatch {
public:
    // Fails with "Cannot prepare the launcher replacement context.".
    explicit LauncherStartWatch(const std::filesystem::path& launcherFolder);

    // True when a launcher of L reported its start within timeoutMs. A launcher that ended
    // without reporting ends the wait at once.
    bool reported(HANDLE launcherProcess, DWORD timeoutMs) const;

private:
    UniqueHandle event_;
};

// The launcher's side: tells a waiting helper, if there is one, that this launcher came up.
void reportLauncherStarted(const std::filesystem::path& launcherFolder) noexcept;

// True while a helper waits for a launcher of L to report its start and none has yet.
bool launcherStartAwaited(const std::filesystem::path& launcherFolder) noexcept;

} // namespace Zelto
