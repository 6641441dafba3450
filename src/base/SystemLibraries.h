#pragma once

#include <windows.h>

// Where the launcher's DLLs come from. For a DLL that is not a KnownDLL the loader's default
// search starts in the program's own folder, and a launcher is often run from a downloads folder
// where anything may lie beside it. So the import table names KnownDLLs only (checked by
// scripts/check-pe.sh), the other system DLLs are delay-imported (cmake/DelayImports.cmake) and
// bound at their first call by the hook here, which loads them from System32 and nowhere else.
namespace Zelto {

// First thing in the process: from here on every DLL loaded by name without a search flag,
// by the launcher or by the system DLLs it uses, comes from System32 only.
void loadLibrariesFromSystemFolderOnly() noexcept;

// The named DLL from System32 and nowhere else; null when System32 has none. What the
// delay-import hook does.
HMODULE loadSystemLibrary(const char* fileName) noexcept;

} // namespace Zelto
