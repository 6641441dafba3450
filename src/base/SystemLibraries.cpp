#include "base/SystemLibraries.h"

#include <delayimp.h>

namespace Zelto {

HMODULE loadSystemLibrary(const char* fileName) noexcept
{
    return LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {

// Runs before a delay-imported DLL is bound. Returning null would let the runtime fall back to
// LoadLibraryA and its default search, so a DLL that System32 lacks fails here, with the
// exception the runtime raises for a module it cannot find.
FARPROC WINAPI bindFromSystemFolder(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    if (const HMODULE module = loadSystemLibrary(info->szDll))
        return reinterpret_cast<FARPROC>(module);
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    return nullptr;
}

} // namespace

void loadLibrariesFromSystemFolderOnly() noexcept
{
    // Windows 10 always has it; should it fail, the delay-imported DLLs still come from
    // System32 through the hook, which does not depend on it.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace Zelto

// The runtime's delay-import helper calls this hook. Defined beside the function the entry
// calls, so that every program that restricts its search also binds through the hook.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = Zelto::bindFromSystemFolder;
}
