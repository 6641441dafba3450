// A stand-in for the game client, installed by the tests as the game executable. It checks
// what the launcher promises a started game, writes what it found to a report and waits until
// the test closes it:
//   ZELTO_FAKE_GAME_REPORTS     folder of the reports: <pid>.txt; "<pid>.close" or "close-all"
//                               there ends the game
//   ZELTO_TEST_FOREIGN_HANDLE   optional: the value of an inheritable file handle that the
//   ZELTO_TEST_FOREIGN_FILE     launcher inherited, and the file it refers to
// Report lines: "image", "command-line", "working-folder" (UTF-8 texts), "context-entries N",
// "env <entry>" for each environment entry in order, "section-writable yes|no",
// "ticket <1032 hex digits>", "foreign-handle inherited|absent|untested". Independent of the
// launcher's code on purpose.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name)
{
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

std::vector<std::wstring> environment()
{
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return entries;
}

std::string environmentReport()
{
    int contextEntries = 0;
    std::string lines;
    for (const auto& entry : environment()) {
        if (_wcsnicmp(entry.c_str(), L"ZELTO_LAUNCH_CONTEXT=", 21) == 0)
            ++contextEntries;
        lines += "env " + utf8(entry) + "\n";
    }
    return "context-entries " + std::to_string(contextEntries) + "\n" + lines;
}

std::string sectionReport()
{
    const std::wstring value = variable(L"ZELTO_LAUNCH_CONTEXT");
    const auto section = reinterpret_cast<HANDLE>(std::uintptr_t(std::wcstoull(value.c_str(), nullptr, 10)));
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 516));
    if (!view)
        return "section-writable no\nticket none\n";
    static constexpr char hex[] = "0123456789abcdef";
    std::string ticket;
    for (int i = 0; i < 516; ++i) {
        ticket += hex[view[i] >> 4];
        ticket += hex[view[i] & 15];
    }
    const std::uint8_t first = view[0];
    view[0] = std::uint8_t(first ^ 0xFF);
    const bool writable = view[0] == std::uint8_t(first ^ 0xFF);
    view[0] = first;
    UnmapViewOfFile(view);
    return std::string("section-writable ") + (writable ? "yes" : "no") + "\nticket " + ticket + "\n";
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

std::string foreignHandleReport()
{
    const std::wstring value = variable(L"ZELTO_TEST_FOREIGN_HANDLE");
    const std::wstring file = variable(L"ZELTO_TEST_FOREIGN_FILE");
    if (value.empty() || file.empty())
        return "foreign-handle untested\n";
    const auto foreign = reinterpret_cast<HANDLE>(std::uintptr_t(std::wcstoull(value.c_str(), nullptr, 10)));
    const HANDLE own = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    const bool inherited = own != INVALID_HANDLE_VALUE && sameFile(foreign, own);
    if (own != INVALID_HANDLE_VALUE)
        CloseHandle(own);
    return std::string("foreign-handle ") + (inherited ? "inherited" : "absent") + "\n";
}

std::wstring moduleFileName()
{
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), DWORD(name.size())));
    return name;
}

std::wstring currentFolder()
{
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(DWORD(folder.size()), folder.data()));
    return folder;
}

void writeReport(const std::wstring& folder, const std::string& report)
{
    const std::wstring name = folder + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const std::wstring temporary = name + L".tmp";
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, report.data(), DWORD(report.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void waitUntilClosed(const std::wstring& folder)
{
    const std::wstring own = folder + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".close";
    const std::wstring all = folder + L"\\close-all";
    for (int i = 0; i < 6000; ++i) {
        if (GetFileAttributesW(own.c_str()) != INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesW(all.c_str()) != INVALID_FILE_ATTRIBUTES)
            return;
        Sleep(20);
    }
}

} // namespace

int wmain()
{
    const std::wstring reports = variable(L"ZELTO_FAKE_GAME_REPORTS");
    if (reports.empty())
        return 3;
    const std::string report = "image " + utf8(moduleFileName()) + "\ncommand-line " + utf8(GetCommandLineW()) +
                               "\nworking-folder " + utf8(currentFolder()) + "\n" + environmentReport() +
                               sectionReport() + foreignHandleReport();
    writeReport(reports, report);
    waitUntilClosed(reports);
    return 0;
}
