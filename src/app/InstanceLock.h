#pragma once

#include "base/UniqueHandle.h"

#include <string_view>

namespace Zelto {

inline constexpr char launcherAlreadyRunningMessage[] = "A launcher is already using this client folder.";

// The per-folder single-instance lock: a named mutex, owned from creation until the object is
// destroyed. Fails with launcherAlreadyRunningMessage when another process holds it or the
// mutex cannot be created.
class InstanceLock {
public:
    explicit InstanceLock(std::wstring_view installationFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    UniqueHandle mutex_;
};

} // namespace Zelto
