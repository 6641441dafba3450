#include "launch/GameProcess.h"

#include "app/UniqueHandle.h"
#include "launch/GameExecutable.h"
#include "launch/WindowsPathCompare.h"
#include "manifest/TextEncoding.h"

#include <tlhelp32.h>

#include <stdexcept>
#include <string>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

// A snapshot's "nothing" is INVALID_HANDLE_VALUE, like a file's.
using UniqueSnapshot = UniqueAny<InvalidHandleTraits<Detail::closeHandle>>;

std::wstring_view fileNameOf(std::wstring_view path)
{
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool sameNameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// GetFullPathNameW; the text unchanged when it cannot be made absolute.
std::wstring absoluteWin32Path(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring absolute(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, absolute.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    absolute.resize(length);
    return absolute;
}

// A same-named process counts unless it is shown to have ended or to run from another file.
bool runsFrom(DWORD processId, const std::wstring& absoluteTarget)
{
    const UniqueHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER; // that error: the process is gone
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
        return false;

    std::wstring image(32768, L'\0');
    DWORD length = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length))
        return true;
    image.resize(length);
    return sameWindowsPath(absoluteWin32Path(image), absoluteTarget);
}

} // namespace

bool findGameProcess(const fs::path& targetPath, bool matchFullPath)
{
    const std::wstring& target = targetPath.native();
    const auto targetName = fileNameOf(target);
    const auto absoluteTarget = absoluteWin32Path(target);

    const UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        throw std::runtime_error("Cannot check running game processes.");

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry)) {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            return false;
        throw std::runtime_error("Cannot inspect game processes. Launch was blocked.");
    }
    do {
        if (sameNameIgnoringCase(entry.szExeFile, targetName) &&
            (!matchFullPath || runsFrom(entry.th32ProcessID, absoluteTarget)))
            return true;
    } while (Process32NextW(snapshot.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        throw std::runtime_error("Game process inspection was interrupted. Launch was blocked.");
    return false;
}

bool anyGameClientRunning(const UpdateSettings& settings)
{
    const fs::path folder = settings.installationFolder;
    if (findGameProcess(folder / toWide(settings.gameExecutable()), false))
        return true;
    return executableNameChanged(settings) &&
           findGameProcess(folder / toWide(settings.clientExecutable), true);
}

} // namespace Zelto
