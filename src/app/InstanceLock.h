#pragma once

#include "base/UniqueHandle.h"
#include "update/UpdaterCache.h"

#include <string_view>

namespace Zelto {

// The per-folder single-instance lock: a named mutex, owned from creation until the object is
// destroyed. Fails with clientFolderInUseMessage when another process holds it or the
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
