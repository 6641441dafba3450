#include "launch/GameProcess.h"

#include "base/NormalPath.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

#include <tlhelp32.h>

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

// Ordinal comparison after upper-casing, as the file system compares names.
bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A same-named process counts unless it is shown to have ended or to run from another file.
bool runsFrom(DWORD processId, const fs::path& normalTarget)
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
    try {
        return equalsIgnoringCase(absoluteNormalPath(image).native(), normalTarget.native());
    } catch (const fs::filesystem_error&) {
        return true;
    }
}

} // namespace

bool findGameProcess(const fs::path& targetPath, bool matchFullPath)
{
    const auto targetName = fileNameOf(targetPath.native());
    const auto normalTarget = matchFullPath ? absoluteNormalPath(targetPath) : fs::path();

    const UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        failWithLastError("Cannot check running game processes.");

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry)) {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            return false;
        failWithLastError("Cannot inspect game processes. Launch was blocked.");
    }
    do {
        if (equalsIgnoringCase(entry.szExeFile, targetName) &&
            (!matchFullPath || runsFrom(entry.th32ProcessID, normalTarget)))
            return true;
    } while (Process32NextW(snapshot.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        failWithLastError("Game process inspection was interrupted. Launch was blocked.");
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
