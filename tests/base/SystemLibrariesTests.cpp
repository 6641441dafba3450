// Where the launcher's DLLs come from. Wine loads its built-in DLLs before any file, so a planted
// copy of a system DLL proves nothing here; a DLL of our own that Wine does not know stands in
// for it: beside a program it is within reach of the default search, and the launcher's
// delay-import hook must still never load it from there, only from System32.
#include "base/SystemLibraries.h"
#include "base/UniqueHandle.h"

#include "PlantedLibraryCaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Zelto {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t plantedName[] = L"zelto-planted.dll";

fs::path systemFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

fs::path moduleFile(HMODULE module)
{
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

bool sameFolder(const fs::path& a, const fs::path& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

fs::path programFolder()
{
    return moduleFile(nullptr).parent_path();
}

// Runs the caller beside this program and returns its exit code.
DWORD runCaller()
{
    std::wstring commandLine = L"\"" + (programFolder() / L"planted_library_caller.exe").wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("cannot start the caller");
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    return exitCode;
}

TEST(SystemLibraries, TheDelayImportedSystemDllsComeFromSystem32)
{
    for (const char* name : {"winhttp.dll", "bcrypt.dll", "gdiplus.dll", "comctl32.dll"}) {
        SCOPED_TRACE(name);
        const UniqueModule module(loadSystemLibrary(name));
        ASSERT_TRUE(module);
        EXPECT_TRUE(sameFolder(moduleFile(module.get()).parent_path(), systemFolder())) << moduleFile(module.get());
    }
}

TEST(SystemLibraries, ADllPlantedBesideTheProgramIsNeverLoaded)
{
    ASSERT_TRUE(fs::is_regular_file(programFolder() / plantedName));
    ASSERT_FALSE(fs::exists(systemFolder() / plantedName));
    EXPECT_FALSE(UniqueModule(loadSystemLibrary("zelto-planted.dll")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The delay-imported call fails rather than run the planted code.
    EXPECT_EQ(runCaller(), TestSupport::moduleRefusedExit);
    // The plant is real: the default search, which the launcher never uses, takes it.
    const UniqueModule planted(LoadLibraryW(plantedName));
    ASSERT_TRUE(planted);
    EXPECT_TRUE(sameFolder(moduleFile(planted.get()).parent_path(), programFolder()));
}

TEST(SystemLibraries, ADelayImportedDllInSystem32IsBoundAtItsFirstCall)
{
    const fs::path installed = systemFolder() / plantedName;
    fs::copy_file(programFolder() / plantedName, installed, fs::copy_options::overwrite_existing);
    const DWORD exitCode = runCaller();
    fs::remove(installed);
    EXPECT_EQ(exitCode, 42u);
}

} // namespace
} // namespace Zelto
