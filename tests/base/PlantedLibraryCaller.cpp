// Starts as the launcher does (DLLs from System32 only) and calls the delay-imported
// plantedLibraryAnswer: exits with its answer, or with moduleRefusedExit when the delay-load
// hook found no zelto-planted.dll in System32.
#include "PlantedLibraryCaller.h"

#include "base/SystemLibraries.h"

#include <delayimp.h>

extern "C" int plantedLibraryAnswer();

namespace {

LONG CALLBACK exitWhenModuleRefused(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode == VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND))
        ExitProcess(Zelto::TestSupport::moduleRefusedExit);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int wmain()
{
    AddVectoredExceptionHandler(1, exitWhenModuleRefused);
    Zelto::loadLibrariesFromSystemFolderOnly();
    return plantedLibraryAnswer();
}
