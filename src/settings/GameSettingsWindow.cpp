/*
 * Shows a modal window in which the player edits the game's resolution, window mode and volumes.
 * showGameSettings disables the owner, creates the window and runs its own message loop until the
 * window is gone. Creation loads the settings file and fills the controls; Save reads the controls
 * back, writes the file and closes the window, while a failure shows an error box. The window
 * procedure finds its shared context through the window's user data, so that context has to
 * outlive the window.
 */
#include "settings/GameSettingsWindow.h"

#include "base/UserError.h"
#include "launch/GameProcess.h"
#include "settings/GameSettingsFile.h"
#include "settings/ResolutionList.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto {
namespace {

constexpr wchar_t className[] = L"ZeltoLauncherSettings";
constexpr wchar_t messageTitle[] = L"Game settings";
// Outer size in pixels, frame included; the positions in addControls count from the client area
// inside it.
constexpr int windowWidth = 558;
constexpr int windowHeight = 390;
constexpr int offsetFromOwner = 170;

constexpr int resolutionId = 101;
constexpr int windowedId = 102;
constexpr int firstVolumeId = 110; // master, music, effects, environment: 110 to 113
constexpr int volumeCount = 4;

// What the window works on; lives on showGameSettings' stack for the window's whole life.
struct SettingsWindowContext {
    const UpdateSettings& installation;
    // A reference rather than a copy, because save reads the value at the moment of saving, not as
    // it was when the window opened.
    const std::atomic<bool>& busy;
};

std::wstring sentenceText(const std::exception& error)
{
    // Invalid UTF-8 (a platform message in another code page) becomes replacement characters.
    const std::string_view sentence = error.what();
    const int length = static_cast<int>(std::min<std::size_t>(sentence.size(), INT_MAX));
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of length units is
    // enough; the returned count then trims it. The two bytes of "é" give one unit. An empty
    // sentence converts to 0 units and stays empty.
    text.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, sentence.data(), length, text.data(), length)));
    return text;
}

void showError(HWND window, const std::exception& error)
{
    MessageBoxW(window, sentenceText(error).c_str(), messageTitle, MB_OK | MB_ICONERROR);
}

HWND addControl(HWND window, const wchar_t* controlClass, const wchar_t* text, DWORD style, int x, int y,
                int width, int height, int id, DWORD extendedStyle = 0)
{
    // For a child window the menu argument carries the control id, which GetDlgItem and WM_COMMAND
    // use later.
    const HWND control = CreateWindowExW(extendedStyle, controlClass, text, WS_CHILD | WS_VISIBLE | style, x, y,
                                         width, height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                                         nullptr);
    // Without this the control would draw in the old system font. A stock font needs no deletion.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return control;
}

std::vector<Resolution> displayModes()
{
    std::vector<Resolution> modes;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    // Modes also differ in refresh rate and colour depth, so the same size can be listed several
    // times. The list is empty when the first call fails.
    for (DWORD number = 0; EnumDisplaySettingsW(nullptr, number, &mode); ++number)
        modes.push_back({static_cast<std::int32_t>(mode.dmPelsWidth), static_cast<std::int32_t>(mode.dmPelsHeight)});
    return modes;
}

void addControls(HWND window, const GameSettings& settings)
{
    addControl(window, L"STATIC", L"Resolution", 0, 22, 18, 200, 22, 0);
    // The height of 240 includes the dropped-down list, not just the closed box.
    const HWND resolutions = addControl(window, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                                        22, 43, 235, 240, resolutionId);
    const HWND windowed = addControl(window, L"BUTTON", L"Windowed mode", BS_AUTOCHECKBOX | WS_TABSTOP,
                                     285, 44, 230, 24, windowedId);

    const wchar_t* const volumeLabels[volumeCount] = {L"Master volume (%)", L"Music volume (%)",
                                                      L"Effects volume (%)", L"Environment volume (%)"};
    const std::int32_t volumes[volumeCount] = {settings.masterVolume, settings.musicVolume,
                                               settings.effectsVolume, settings.environmentVolume};
    for (int row = 0; row < volumeCount; ++row) {
        // Rows are 37 pixels apart, with labels at 91, 128, 165 and 202; each field starts 2
        // pixels higher to line up with its label.
        const int labelTop = 91 + 37 * row;
        addControl(window, L"STATIC", volumeLabels[row], 0, 22, labelTop, 275, 23, 0);
        const HWND field = addControl(window, L"EDIT", std::to_wstring(volumes[row]).c_str(),
                                      ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 325, labelTop - 2, 94, 27,
                                      firstVolumeId + row, WS_EX_CLIENTEDGE);
        SendMessageW(field, EM_LIMITTEXT, 3, 0);
    }

    addControl(window, L"STATIC",
               L"Changes apply the next time you start the game.\nOther game options remain unchanged.", 0, 22,
               246, 500, 43, 0);
    // IDOK and IDCANCEL are also the ids the dialog keys Enter and Esc produce, so keyboard and
    // buttons share the handlers in settingsWindowProc.
    addControl(window, L"BUTTON", L"Save", BS_DEFPUSHBUTTON | WS_TABSTOP, 320, 303, 94, 30, IDOK);
    addControl(window, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 428, 303, 94, 30, IDCANCEL);

    for (const Resolution& choice : resolutionChoices({settings.width, settings.height}, displayModes())) {
        const auto item = SendMessageW(resolutions, CB_ADDSTRING, 0,
                                       reinterpret_cast<LPARAM>(resolutionLabel(choice).c_str()));
        // The size travels as item data, so saving never has to parse the label. It is packed into
        // 32 bits because item data is only that wide in an x86 build.
        SendMessageW(resolutions, CB_SETITEMDATA, static_cast<WPARAM>(item), packResolution(choice));
    }
    // The box has no CBS_SORT style and keeps the order of resolutionChoices, so this selects the
    // first choice returned; saving without touching the box writes that one.
    SendMessageW(resolutions, CB_SETCURSEL, 0, 0);
    SendMessageW(windowed, BM_SETCHECK, settings.windowed ? BST_CHECKED : BST_UNCHECKED, 0);
    SetFocus(resolutions);
}

// The settings as the player left them in the controls.
GameSettings settingsFromControls(HWND window)
{
    // Starts from the defaults, but each of the seven fields is overwritten below or the function
    // fails.
    GameSettings settings;
    const HWND resolutions = GetDlgItem(window, resolutionId);
    const auto selected = SendMessageW(resolutions, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR)
        fail("Choose a game resolution.");
    const Resolution resolution = unpackResolution(
        static_cast<std::uint32_t>(SendMessageW(resolutions, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0)));
    settings.width = resolution.width;
    settings.height = resolution.height;
    settings.windowed = IsDlgButtonChecked(window, windowedId) == BST_CHECKED;

    // Same order as the volumes in addControls: the row number alone ties a field's id to its
    // setting.
    std::int32_t* const volumes[volumeCount] = {&settings.masterVolume, &settings.musicVolume,
                                                &settings.effectsVolume, &settings.environmentVolume};
    for (int row = 0; row < volumeCount; ++row) {
        BOOL read = FALSE;
        // An empty field leaves read at FALSE, which keeps it from being taken for volume 0.
        const UINT value = GetDlgItemInt(window, firstVolumeId + row, &read, FALSE);
        if (!read)
            fail("Enter a volume between 0 and 100.");
        // Three digits at most; the file's rules refuse what is above 100.
        *volumes[row] = static_cast<std::int32_t>(value);
    }
    return settings;
}

// Throws on any refusal. The check comes before the controls are read, since the game or an update
// may have started while the window was open. Out-of-range values, such as a volume of 999, are
// refused by saveGameSettings before it writes anything.
void save(HWND window, const SettingsWindowContext& context)
{
    if (context.busy.load() || anyGameClientRunning(context.installation))
        fail("Close the game and wait for client updates before saving game settings.");
    saveGameSettings(context.installation, settingsFromControls(window));
}

// Exceptions are caught here because they must not travel through the Windows code that calls the
// window procedure. Returning -1 makes Windows destroy the window and CreateWindowExW return null,
// so after the error box no settings window appears.
LRESULT onCreate(HWND window, const SettingsWindowContext& context)
{
    try {
        addControls(window, loadGameSettings(context.installation));
    } catch (const std::exception& error) {
        showError(window, error);
        return -1;
    }
    return 0;
}

// After a failure the window stays open with the player's entries, ready for another try; it
// closes only once the file is saved.
void onSave(HWND window, const SettingsWindowContext& context)
{
    try {
        save(window, context);
    } catch (const std::exception& error) {
        showError(window, error);
        return;
    }
    DestroyWindow(window);
}

LRESULT CALLBACK settingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The context pointer arrives with this message, ahead of WM_CREATE, which already needs it. A
    // message that comes even earlier finds null user data and gets the default handling below.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const auto* context = reinterpret_cast<const SettingsWindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!context)
        return DefWindowProcW(window, message, wParam, lParam);

    switch (message) {
    case WM_CREATE:
        return onCreate(window, *context);
    case WM_COMMAND:
        // Edit and combo box notifications arrive as WM_COMMAND too; their ids match neither
        // button, so they fall through to the default handling.
        if (LOWORD(wParam) == IDOK) {
            onSave(window, *context);
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_CTLCOLORSTATIC:
        // Labels would otherwise sit on the dialog face colour, a grey box on the window colour.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        // The control paints its background with the returned brush, while SetBkColor covers only
        // the area behind the text, so both need the same colour. System brushes must not be
        // deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerSettingsClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = settingsWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows expects a system colour plus one here, which keeps colour index 0 distinct from a
    // null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass); // already registered by an earlier opening: harmless
}

// Runs until the settings window is gone. A quit request ends the loop early and is passed on
// to the caller's own loop.
void runModalLoop(HWND settingsWindow)
{
    // The handlers destroy the window during dispatch, so this check ends the loop right after
    // Save, Cancel or close. The null filter in GetMessageW takes the whole thread's messages,
    // which lets the disabled owner go on painting.
    MSG message{};
    while (IsWindow(settingsWindow)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // 0 means WM_QUIT, which is posted again with its exit code; -1 is an error and only
        // closes the window.
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
            DestroyWindow(settingsWindow);
            return;
        }
        // Handles Tab, arrow keys, Enter and Esc as in a dialog. A message it has processed must
        // not be dispatched a second time.
        if (!IsDialogMessageW(settingsWindow, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// Keeps the owner disabled for the settings window's whole life, from before its creation (which
// may already show an error box) until it is gone, then brings the owner back to the front.
class DisabledOwner {
public:
    explicit DisabledOwner(HWND owner) : owner_(owner) { EnableWindow(owner_, FALSE); }
    DisabledOwner(const DisabledOwner&) = delete;
    DisabledOwner& operator=(const DisabledOwner&) = delete;
    ~DisabledOwner()
    {
        // Enabled first, because a disabled window cannot be activated. The settings window closed
        // while its owner was still disabled, so Windows may have activated another program's
        // window in the meantime.
        EnableWindow(owner_, TRUE);
        SetForegroundWindow(owner_);
    }

private:
    HWND owner_;
};

} // namespace

void showGameSettings(HWND owner, const UpdateSettings& installation, const std::atomic<bool>& busy)
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    registerSettingsClass(instance);
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    // Declared before the window is created and released only after the loop has seen it
    // destroyed, so the pointer in the user data stays valid throughout.
    SettingsWindowContext context{installation, busy};
    const DisabledOwner disabledOwner(owner);
    // The position follows the owner: with its corner at (100, 50) the window opens at (270, 220).
    const HWND settingsWindow = CreateWindowExW(
        WS_EX_DLGMODALFRAME, className, L"QOR Zelto - Game Settings", WS_POPUPWINDOW | WS_DLGFRAME,
        ownerRect.left + offsetFromOwner, ownerRect.top + offsetFromOwner, windowWidth, windowHeight, owner,
        nullptr, instance, &context);
    // Also reached when onCreate refused; it has already shown the error, and disabledOwner
    // enables the owner again on return.
    if (!settingsWindow)
        return;
    ShowWindow(settingsWindow, SW_SHOW);
    runModalLoop(settingsWindow);
}

} // namespace Zelto
