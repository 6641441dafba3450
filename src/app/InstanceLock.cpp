/*
 * Ties ownership of a named mutex to an object's lifetime, refusing construction when the name is
 * already taken.
 */
#include "app/InstanceLock.h"

#include "app/InstanceLockName.h"
#include "base/UserError.h"


namespace Zelto {

InstanceLock::InstanceLock(std::wstring_view installationFolder)
{
    SetLastError(ERROR_SUCCESS);
    mutex_.reset(CreateMutexW(nullptr, TRUE, instanceLockName(installationFolder).c_str()));
    // CreateMutexW also returns a handle for an existing mutex, so only the last error tells the
    // two cases apart.
    if (!mutex_ || GetLastError() == ERROR_ALREADY_EXISTS) {
        mutex_.reset();
        fail(clientFolderInUseMessage);
    }
}

InstanceLock::~InstanceLock()
{
    ReleaseMutex(mutex_.get());
}

} // namespace Zelto
