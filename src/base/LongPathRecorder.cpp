#include "base/LongPathRecorder.h"

#include "base/TextEncoding.h"
#include "base/WindowsPath.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>

namespace Zelto {
namespace {

// Counted without the terminator: a path of 259 characters is still accepted by record, one of 260
// is written down.
constexpr std::size_t platformPathLimit = 260;

// Empty until recording starts; it also serves as the mark that the import table has been
// redirected.
std::wstring recordFile;
decltype(&CreateFileW) systemCreateFileW = &CreateFileW;

// Runs inside the file calls of the program under test, so a failure here only loses the line:
// exceptions end in the catch below, and a file that does not open is passed over.
void record(const char* function, const wchar_t* path) noexcept
{
    // Some of the recorded functions take optional paths, such as the backup name of ReplaceFileW,
    // so null is an ordinary argument here.
    if (path == nullptr || std::wcslen(path) < platformPathLimit || isExtendedLengthPath(path))
        return;
    try {
        // The whole line is built first and goes out in a single write, which keeps lines from
        // several threads from mixing.
        const std::string line = std::string(function) + ' ' + toUtf8(path) + '\n';
        // With append access alone, the system puts each write at the current end of the file, so
        // no position has to be kept between calls. Full sharing lets several threads hold the
        // file open at once and a test read it meanwhile.
        const HANDLE file = systemCreateFileW(recordFile.c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    } catch (...) {
    }
}

// One stand-in per function: it records its path arguments and calls the original, whose
// address the import table held before.
#define ZELTO_RECORDED(name, result, convention, parameters, arguments, ...)                      \
    using name##Function = result(convention*) parameters;                                       \
    name##Function original##name = nullptr;                                                     \
    result convention recorded##name parameters                                                  \
    {                                                                                            \
        for (const wchar_t* path : {__VA_ARGS__})                                                \
            record(#name, path);                                                                 \
        return original##name arguments;                                                         \
    }

ZELTO_RECORDED(CreateFileW, HANDLE, WINAPI,
               (LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t), (p, a, s, sa, c, f, t),
               p)
ZELTO_RECORDED(MoveFileExW, BOOL, WINAPI, (LPCWSTR p, LPCWSTR q, DWORD f), (p, q, f), p, q)
ZELTO_RECORDED(MoveFileW, BOOL, WINAPI, (LPCWSTR p, LPCWSTR q), (p, q), p, q)
ZELTO_RECORDED(ReplaceFileW, BOOL, WINAPI, (LPCWSTR p, LPCWSTR q, LPCWSTR r, DWORD f, LPVOID x, LPVOID y),
               (p, q, r, f, x, y), p, q, r)
ZELTO_RECORDED(CopyFileW, BOOL, WINAPI, (LPCWSTR p, LPCWSTR q, BOOL f), (p, q, f), p, q)
ZELTO_RECORDED(CopyFileExW, BOOL, WINAPI,
               (LPCWSTR p, LPCWSTR q, LPPROGRESS_ROUTINE r, LPVOID d, LPBOOL c, DWORD f), (p, q, r, d, c, f),
               p, q)
ZELTO_RECORDED(DeleteFileW, BOOL, WINAPI, (LPCWSTR p), (p), p)
ZELTO_RECORDED(RemoveDirectoryW, BOOL, WINAPI, (LPCWSTR p), (p), p)
ZELTO_RECORDED(CreateDirectoryW, BOOL, WINAPI, (LPCWSTR p, LPSECURITY_ATTRIBUTES s), (p, s), p)
ZELTO_RECORDED(GetFileAttributesW, DWORD, WINAPI, (LPCWSTR p), (p), p)
ZELTO_RECORDED(GetFileAttributesExW, BOOL, WINAPI, (LPCWSTR p, GET_FILEEX_INFO_LEVELS l, LPVOID i), (p, l, i),
               p)
ZELTO_RECORDED(SetFileAttributesW, BOOL, WINAPI, (LPCWSTR p, DWORD a), (p, a), p)
ZELTO_RECORDED(FindFirstFileW, HANDLE, WINAPI, (LPCWSTR p, LPWIN32_FIND_DATAW d), (p, d), p)
ZELTO_RECORDED(FindFirstFileExW, HANDLE, WINAPI,
               (LPCWSTR p, FINDEX_INFO_LEVELS l, LPVOID d, FINDEX_SEARCH_OPS s, LPVOID x, DWORD f), (p, l, d, s, x, f),
               p)
ZELTO_RECORDED(GetDiskFreeSpaceExW, BOOL, WINAPI,
               (LPCWSTR p, PULARGE_INTEGER a, PULARGE_INTEGER t, PULARGE_INTEGER f), (p, a, t, f), p)
ZELTO_RECORDED(CreateHardLinkW, BOOL, WINAPI, (LPCWSTR p, LPCWSTR q, LPSECURITY_ATTRIBUTES s), (p, q, s),
               p, q)
ZELTO_RECORDED(GetPrivateProfileStringW, DWORD, WINAPI,
               (LPCWSTR s, LPCWSTR k, LPCWSTR d, LPWSTR r, DWORD n, LPCWSTR p), (s, k, d, r, n, p), p)
// The C runtime, which the standard library's files and streams go through.
ZELTO_RECORDED(_wfopen, FILE*, __cdecl, (const wchar_t* p, const wchar_t* m), (p, m), p)
ZELTO_RECORDED(_wfsopen, FILE*, __cdecl, (const wchar_t* p, const wchar_t* m, int s), (p, m, s), p)
ZELTO_RECORDED(_wopen, int, __cdecl, (const wchar_t* p, int f, int m), (p, f, m), p)
ZELTO_RECORDED(_wmkdir, int, __cdecl, (const wchar_t* p), (p), p)
ZELTO_RECORDED(_wrmdir, int, __cdecl, (const wchar_t* p), (p), p)
ZELTO_RECORDED(_wremove, int, __cdecl, (const wchar_t* p), (p), p)
ZELTO_RECORDED(_wunlink, int, __cdecl, (const wchar_t* p), (p), p)
ZELTO_RECORDED(_wrename, int, __cdecl, (const wchar_t* p, const wchar_t* q), (p, q), p, q)
ZELTO_RECORDED(_wstat64, int, __cdecl, (const wchar_t* p, void* s), (p, s), p)
ZELTO_RECORDED(_wstat64i32, int, __cdecl, (const wchar_t* p, void* s), (p, s), p)
ZELTO_RECORDED(_wstat, int, __cdecl, (const wchar_t* p, void* s), (p, s), p)
ZELTO_RECORDED(_wfindfirst, intptr_t, __cdecl, (const wchar_t* p, void* d), (p, d), p)
ZELTO_RECORDED(_wfindfirst64, intptr_t, __cdecl, (const wchar_t* p, void* d), (p, d), p)
ZELTO_RECORDED(_wfindfirst64i32, intptr_t, __cdecl, (const wchar_t* p, void* d), (p, d), p)
ZELTO_RECORDED(_wfindfirst32, intptr_t, __cdecl, (const wchar_t* p, void* d), (p, d), p)
ZELTO_RECORDED(RtlDosPathNameToNtPathName_U, BOOL, NTAPI, (PCWSTR p, PUNICODE_STRING n, PCWSTR* f, VOID* d),
               (p, n, f, d), p)
#undef ZELTO_RECORDED

struct Redirection {
    // Compared with the import table's spelling, so it has to be the exported name, including the
    // W or the leading underscore.
    const char* name;
    void* recorded;
    void** original;
};

#define ZELTO_REDIRECT(name) {#name, reinterpret_cast<void*>(&recorded##name), reinterpret_cast<void**>(&original##name)}
// A newly recorded function needs an entry here as well as its ZELTO_RECORDED line; without the
// entry its import is left alone.
const Redirection redirections[] = {
    ZELTO_REDIRECT(CreateFileW), ZELTO_REDIRECT(MoveFileExW), ZELTO_REDIRECT(MoveFileW),
    ZELTO_REDIRECT(ReplaceFileW), ZELTO_REDIRECT(CopyFileW), ZELTO_REDIRECT(CopyFileExW),
    ZELTO_REDIRECT(DeleteFileW), ZELTO_REDIRECT(RemoveDirectoryW), ZELTO_REDIRECT(CreateDirectoryW),
    ZELTO_REDIRECT(GetFileAttributesW), ZELTO_REDIRECT(GetFileAttributesExW), ZELTO_REDIRECT(SetFileAttributesW),
    ZELTO_REDIRECT(FindFirstFileW), ZELTO_REDIRECT(FindFirstFileExW), ZELTO_REDIRECT(GetDiskFreeSpaceExW),
    ZELTO_REDIRECT(CreateHardLinkW), ZELTO_REDIRECT(GetPrivateProfileStringW), ZELTO_REDIRECT(_wfopen),
    ZELTO_REDIRECT(_wfsopen), ZELTO_REDIRECT(_wopen), ZELTO_REDIRECT(_wmkdir), ZELTO_REDIRECT(_wrmdir),
    ZELTO_REDIRECT(_wremove), ZELTO_REDIRECT(_wunlink), ZELTO_REDIRECT(_wrename), ZELTO_REDIRECT(_wstat64),
    ZELTO_REDIRECT(_wstat64i32), ZELTO_REDIRECT(_wstat), ZELTO_REDIRECT(_wfindfirst), ZELTO_REDIRECT(_wfindfirst64),
    ZELTO_REDIRECT(_wfindfirst64i32), ZELTO_REDIRECT(_wfindfirst32), ZELTO_REDIRECT(RtlDosPathNameToNtPathName_U),
};
#undef ZELTO_REDIRECT

// Exact, case-sensitive search; null means that the import keeps its address.
const Redirection* redirectionFor(const char* name)
{
    for (const Redirection& redirection : redirections) {
        if (std::strcmp(redirection.name, name) == 0)
            return &redirection;
    }
    return nullptr;
}

// Offsets in a loaded image count from its base address, so adding one to image gives a usable
// pointer.
template <typename T>
T* at(BYTE* image, DWORD offset)
{
    return reinterpret_cast<T*>(image + offset);
}

// Points the executable's import table entries of the listed functions at their stand-ins.
void redirectImports(BYTE* image)
{
    // The DOS header at offset 0 holds the offset of the NT headers, which in turn lead to the
    // import directory.
    const auto* headers = at<IMAGE_NT_HEADERS>(image, static_cast<DWORD>(at<IMAGE_DOS_HEADER>(image, 0)->e_lfanew));
    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    // One descriptor per imported library; the list ends with a descriptor whose Name is zero.
    for (auto* library = at<IMAGE_IMPORT_DESCRIPTOR>(image, directory.VirtualAddress); library->Name != 0; ++library) {
        // The loader overwrites the FirstThunk array with addresses, so names can be read only
        // from the separate OriginalFirstThunk array. A library without one is skipped.
        if (library->OriginalFirstThunk == 0)
            continue;
        auto* name = at<IMAGE_THUNK_DATA>(image, library->OriginalFirstThunk);
        auto* address = at<IMAGE_THUNK_DATA>(image, library->FirstThunk);
        // The two arrays run in parallel: the third name belongs to the third address. Both
        // pointers must therefore advance together, also past entries that are skipped.
        for (; name->u1.AddressOfData != 0; ++name, ++address) {
            // An import by ordinal carries a number in place of the offset to a name, so it must
            // be passed over before that offset is followed.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto* imported = at<IMAGE_IMPORT_BY_NAME>(image, static_cast<DWORD>(name->u1.AddressOfData));
            const Redirection* redirection = redirectionFor(reinterpret_cast<const char*>(imported->Name));
            if (redirection == nullptr)
                continue;
            DWORD protection = 0;
            // The table may lie in read-only memory. If it cannot be made writable, the entry
            // stays as it was and its calls go unrecorded.
            if (!VirtualProtect(&address->u1.Function, sizeof address->u1.Function, PAGE_READWRITE, &protection))
                continue;
            *redirection->original = reinterpret_cast<void*>(address->u1.Function);
            address->u1.Function = reinterpret_cast<ULONG_PTR>(redirection->recorded);
            // Puts the former protection back. The call insists on a place for the old value, so
            // the same variable is used for both.
            VirtualProtect(&address->u1.Function, sizeof address->u1.Function, protection, &protection);
        }
    }
}

} // namespace

void startRecordingLongPathsWithoutExtendedForm() noexcept
{
    if (!recordFile.empty())
        return; // already started: a second redirection would point the stand-ins at themselves
    // Asked without a buffer, the function returns the size needed including the terminator, or 0
    // when the variable is not set.
    const DWORD length = GetEnvironmentVariableW(L"ZELTO_TEST_LONG_PATH_RECORD", nullptr, 0);
    if (length == 0)
        return;
    recordFile.resize(length);
    // The second call returns the length without the terminator: for a name of 20 characters, the
    // first gives 21 and this one 20, which trims the string to the name itself.
    recordFile.resize(GetEnvironmentVariableW(L"ZELTO_TEST_LONG_PATH_RECORD", recordFile.data(), length));
    redirectImports(reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr)));
}

} // namespace Zelto
