// Stands in for the launcher's main window in the settings window tests: a plain window that
// owns the settings window and records what a test driving it through X cannot see.
//   settings_window_host INSTALLATION_FOLDER CLIENT_EXECUTABLE LOG_FILE
// Buttons: "Game Settings" opens the settings window; "Count" logs "click"; "Busy" toggles the
// busy flag and logs "busy on|off". The log also gets, whenever a window is activated:
//   settings X Y WIDTH HEIGHT CLIENT_X CLIENT_Y   (the settings window, screen pixels)
//   resolutions ITEM|ITEM|...                      (its combo box)
//   message TEXT                                   (a message box)
// and "closed foreground=yes|no" when the settings window has gone.
#include "settings/GameSettingsWindow.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int gameSettingsId = 1;
constexpr int countId = 5;
constexpr int busyId = 6;

Zelto::UpdateSettings installation;
std::atomic<bool> busy{false};
std::wofstream logFile;
HWND ownerWindow = nullptr;

void log(const std::wstring& line)
{
    logFile << line << std::endl;
}

std::wstring windowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring classOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

void logSettingsWindow(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    POINT client{0, 0};
    ClientToScreen(window, &client);
    log(L"settings " + std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
        std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top) + L" " +
        std::to_wstring(client.x) + L" " + std::to_wstring(client.y));
    const HWND combo = GetDlgItem(window, 101);
    std::wstring items;
    const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring item(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        item.resize(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
        items += (i ? L"|" : L"") + item;
    }
    log(L"resolutions " + items);
}

// A message box's text is its longest static control (the other one holds the icon).
BOOL CALLBACK collectMessageText(HWND child, LPARAM longest)
{
    auto& text = *reinterpret_cast<std::wstring*>(longest);
    if (classOf(child) == L"Static") {
        const std::wstring candidate = windowText(child);
        if (candidate.size() > text.size())
            text = candidate;
    }
    return TRUE;
}

LRESULT CALLBACK recordActivation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        const auto window = reinterpret_cast<HWND>(wParam);
        const std::wstring name = classOf(window);
        if (name == L"ZeltoLauncherSettings") {
            logSettingsWindow(window);
        } else if (name == L"#32770") {
            std::wstring text;
            EnumChildWindows(window, collectMessageText, reinterpret_cast<LPARAM>(&text));
            log(L"message " + text);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case gameSettingsId:
            Zelto::showGameSettings(window, installation, busy);
            log(std::wstring(L"closed foreground=") + (GetForegroundWindow() == window ? L"yes" : L"no"));
            return 0;
        case countId:
            log(L"click");
            return 0;
        case busyId:
            log(busy.exchange(!busy.load()) ? L"busy off" : L"busy on");
            return 0;
        default:
            break;
        }
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

void addButton(HWND owner, const wchar_t* text, int x, int id)
{
    CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, 20, 160, 40, owner,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    installation.installationFolder = argv[1];
    installation.clientExecutable = std::string(argv[2], argv[2] + wcslen(argv[2])); // ASCII test names
    logFile.open(std::filesystem::path(argv[3]), std::ios::app);

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ownerProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = L"ZeltoSettingsTestOwner";
    RegisterClassExW(&windowClass);
    ownerWindow = CreateWindowExW(0, windowClass.lpszClassName, L"Settings Test Owner", WS_POPUP | WS_BORDER, 60, 50,
                                  900, 700, nullptr, nullptr, instance, nullptr);
    addButton(ownerWindow, L"Game Settings", 20, gameSettingsId);
    addButton(ownerWindow, L"Count", 200, countId);
    addButton(ownerWindow, L"Busy", 380, busyId);
    SetWindowsHookExW(WH_CBT, recordActivation, nullptr, GetCurrentThreadId());
    ShowWindow(ownerWindow, SW_SHOW);
    log(L"ready");

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
