/*
 * Runs the launcher's main window from GDI+ startup to the end of the message loop.
 * runLauncherWindow loads settings and skin, then hands one LauncherWindow record to both window
 * procedures. The buttons are real controls that paint nothing: the user sees the frame made by
 * presentFrame, so handlers change the record and ask for a repaint. An update run ends with
 * WM_UPDATE_FINISHED, on which the window may start the game or close. Given a screenshot path, it
 * writes one frame to a file and never enters the loop.
 */
#include "ui/MainWindow.h"

#include "config/LauncherConfiguration.h"
#include "base/LauncherLog.h"
#include "settings/GameSettingsWindow.h"
#include "ui/ConfiguredLinks.h"
#include "ui/LauncherRenderer.h"
#include "ui/LauncherText.h"
#include "ui/LauncherWindow.h"
#include "ui/UpdateController.h"
#include "ui/WindowGeometry.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelto {
namespace {

constexpr wchar_t windowClassName[] = L"QORZeltoLauncherWindow";
constexpr wchar_t windowTitle[] = L"QOR Zelto Launcher";
constexpr UINT_PTR refreshTimer = 1;
constexpr UINT refreshPeriodMs = 100;
constexpr int iconResource = 101;
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;

constexpr wchar_t invalidSkinMessage[] = L"The embedded launcher skin is invalid. Download the official launcher again.";
constexpr char unexpectedCommandFailure[] = "The launcher stopped because of an unexpected error.";

// Holds GDI+ open for its own lifetime. Bitmaps, brushes and the like must be gone before the
// shutdown, so runLauncherWindow declares the session ahead of the window record that owns the
// skin, and it is destroyed after that record.
class GdiplusSession {
public:
    GdiplusSession()
    {
        const Gdiplus::GdiplusStartupInput input;
        started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    ~GdiplusSession()
    {
        if (started_)
            Gdiplus::GdiplusShutdown(token_);
    }
    bool started() const { return started_; }

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

namespace Detail {
inline void destroyWindow(HWND window) noexcept { DestroyWindow(window); }
} // namespace Detail
using UniqueWindow = UniqueAny<NullHandleTraits<HWND, Detail::destroyWindow>>;

// Keeps the window class registered for as long as windows of it may exist.
class WindowClass {
public:
    WindowClass(HINSTANCE instance, WNDPROC procedure, HICON icon) : instance_(instance)
    {
        // The background brush stays null: WM_ERASEBKGND is answered without erasing, and the
        // presented frame supplies all the pixels.
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = icon;
        windowClass.hIconSm = icon;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = windowClassName;
        registered_ = RegisterClassExW(&windowClass) != 0;
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    ~WindowClass()
    {
        // A class cannot be unregistered while a window of it exists, so this object has to be
        // declared before the window and thereby outlive it.
        if (registered_)
            UnregisterClassW(windowClassName, instance_);
    }

private:
    HINSTANCE instance_;
    bool registered_ = false;
};

// Drawn only when the executable's own icon cannot be loaded: a gold disc with four red stars.
UniqueIcon drawFallbackIcon()
{
    Gdiplus::Bitmap bitmap(64, 64, PixelFormat32bppARGB);
    {
        // The enclosing block destroys the Graphics before GetHICON reads the bitmap, so all
        // drawing has reached the pixels by then.
        Gdiplus::Graphics graphics(&bitmap);
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        graphics.Clear(Gdiplus::Color(0x00000000));
        const Gdiplus::RectF disc(3, 3, 58, 58);
        Gdiplus::LinearGradientBrush gold(disc, Gdiplus::Color(0xFFFFF168), Gdiplus::Color(0xFFFF6A00),
                                          Gdiplus::LinearGradientModeVertical);
        graphics.FillEllipse(&gold, disc);
        const Gdiplus::Pen rim(Gdiplus::Color(0xFFFFE599), 3);
        graphics.DrawEllipse(&rim, disc);
        const Gdiplus::SolidBrush red(Gdiplus::Color(0xFFC41F00));
        for (const Gdiplus::PointF& centre : {Gdiplus::PointF(23, 23), Gdiplus::PointF(41, 23), Gdiplus::PointF(23, 41),
                                             Gdiplus::PointF(41, 41)}) {
            Gdiplus::PointF points[10];
            // Ten corners, 36 degrees apart, alternate between radius 7 and radius 3 and give a
            // five-pointed star. As y grows downwards, -90 degrees points up: around centre (23,
            // 23), corner 0 is (23, 16) and corner 1 about (24.8, 20.6).
            for (int k = 0; k < 10; ++k) {
                const double angle = (-90.0 + 36.0 * k) * std::numbers::pi / 180.0;
                const double radius = k % 2 == 0 ? 7.0 : 3.0;
                points[k] = {centre.X + static_cast<float>(radius * std::cos(angle)),
                             centre.Y + static_cast<float>(radius * std::sin(angle))};
            }
            graphics.FillPolygon(&red, points, 10, Gdiplus::FillModeAlternate);
        }
    }
    HICON icon = nullptr;
    // The caller owns the icon that GetHICON creates, hence the UniqueIcon. On failure the handle
    // stays null and the window class is registered without an icon.
    bitmap.GetHICON(&icon);
    return UniqueIcon(icon);
}

UniqueIcon loadLauncherIcon(HINSTANCE instance)
{
    // Loaded without LR_SHARED, so this handle is ours to destroy. With both sizes 0,
    // LR_DEFAULTSIZE picks the system's standard icon size.
    UniqueIcon icon(static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    return icon ? std::move(icon) : drawFallbackIcon();
}

std::filesystem::path ownFolder()
{
    // GetModuleFileNameW returns the length without the terminator, and the resize cuts the buffer
    // to it. A failure returns 0, which ends in an empty folder.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// Valid only once WM_NCCREATE has stored the pointer; windowProcedure tests for that before it
// calls this.
LauncherWindow& stateOf(HWND window)
{
    return *reinterpret_cast<LauncherWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// WM_GETDLGCODE's lParam: the message the dialog keys are about to handle, if any.
bool isEnterKeyDown(LPARAM dialogMessage)
{
    const auto* message = reinterpret_cast<const MSG*>(dialogMessage);
    return message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN;
}

bool isRepeatedKey(LPARAM keyData)
{
    // Bit 30 tells whether the key was already down before this message, which is the case for the
    // repeats sent while a key is held.
    return (keyData & (LPARAM(1) << 30)) != 0;
}

// Presentations from message handlers: a failure closes the launcher instead of leaving a
// window that can no longer show anything.
void presentGuarded(LauncherWindow& window)
{
    // After a failure the window is on its way out: the next timer ticks would only fail again
    // and log and close once more each.
    if (window.presentationFailed)
        return;
    try {
        presentFrame(window);
    } catch (const std::exception& error) {
        window.presentationFailed = true;
        window.closePending = true;
        // Cancelling first lets a running update stop. The close is posted, not sent, so the
        // current handler returns before onClose can destroy the window; if a run is still busy,
        // onClose leaves that to onUpdateFinished.
        window.cancel.exchange(true);
        appendToLauncherLog(std::string("Renderer: ") + error.what(), window.baseFolder);
        PostMessageW(window.window, WM_CLOSE, 0, 0);
    }
}

// Requests a new frame whatever has changed, whereas onTimer sets the flag only for a new status
// text or speed.
void redrawNow(LauncherWindow& window)
{
    window.redraw.exchange(true);
    presentGuarded(window);
}

// The tooltip's one tool: the START button.
TTTOOLINFOW startTool(LauncherWindow& window)
{
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE; // understood by every version of the common controls
    tool.hwnd = window.window;
    // The tool is identified by the button's window handle, so adding it and updating its text
    // must both go through this function to name the same tool.
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window.window, ButtonStart));
    return tool;
}

// Runs on every timer tick, so it compares the new text with the last one and sends nothing when
// they are equal. The text is kept in the window record, which also gives the message the writable
// buffer it asks for.
void refreshStartTooltip(LauncherWindow& window)
{
    if (!window.tooltip)
        return;
    const StartTooltipState state{window.busy.load(), !window.launchedClients.processes.empty(), !window.settings.baseUrl.empty()};
    std::wstring text = startTooltipText(state, statusSnapshot(window));
    if (text == window.tooltipText)
        return;
    window.tooltipText = std::move(text);
    TTTOOLINFOW tool = startTool(window);
    tool.lpszText = window.tooltipText.data();
    SendMessageW(window.tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

GameStartState gameStartState(LauncherWindow& window)
{
    // The values are matched by position, so their order has to follow the members of
    // GameStartState.
    return {window.settings, window.statusMutex, window.status, window.busy, window.redraw, window.launchedClients,
            window.window};
}

void watchClients(LauncherWindow& window, bool force)
{
    watchLaunchedClients(gameStartState(window), force);
}

// Refreshes the tooltip and repaints at once, instead of leaving both to the next tick up to 100
// ms later.
void startRun(LauncherWindow& window, bool launchAfterUpdate, bool quickCheckAllowed)
{
    startUpdateRun(window, launchAfterUpdate, quickCheckAllowed);
    refreshStartTooltip(window);
    InvalidateRect(window.window, nullptr, FALSE);
}

// Looks at the started clients first, so that the checks below work on current state. A press
// during a run, or while a game is starting, does nothing. Otherwise it begins a run with the
// launch flag set, and the game itself is started from onUpdateFinished once that run ends in
// StatusReady.
void pressStart(LauncherWindow& window)
{
    watchClients(window, true);
    if (window.busy.load())
        return;
    const Progress status = statusSnapshot(window);
    if (status.statusCode == StatusStarting)
        return;
    if (window.settings.baseUrl.empty()) {
        MessageBoxW(window.window, updateHostingNotConfigured, L"Client updates", MB_ICONINFORMATION);
        return;
    }
    // The quick check is allowed only when the current status carries stamps to compare with;
    // without them the run has to do the full work.
    startRun(window, true, status.stamps != nullptr);
}

// The buttons that open an address configured under [Links], by key.
constexpr std::pair<int, std::wstring_view> linkButtons[] = {
    {ButtonEventMore, L"Event"}, {ButtonNewsMore, L"News"}, {ButtonFacebook, L"Facebook"},
    {ButtonDiscord, L"Discord"}, {ButtonYouTube, L"YouTube"}, {ButtonX, L"X"},
};

void runCommand(LauncherWindow& window, int id)
{
    // The close is sent, so the window may already be destroyed when this returns. The record is
    // still there, as runLauncherWindow frees it only after the message loop.
    if (id == ButtonExit)
        SendMessageW(window.window, WM_CLOSE, 0, 0);
    else if (id == ButtonStart)
        pressStart(window);
    else if (id == ButtonGameSettings && !window.busy.load() && statusSnapshot(window).statusCode != StatusStarting)
        showGameSettings(window.window, window.settings, window.busy);
    for (const auto& [button, key] : linkButtons) {
        if (button == id)
            openConfiguredLink(window, key);
    }
}

// Turns an exception from a command into a failure status, so the launcher keeps running. Should
// publishFailure throw as well, windowProcedure catches that.
void onCommand(LauncherWindow& window, int id)
{
    try {
        runCommand(window, id);
    } catch (const std::exception& error) {
        publishFailure(window, error.what(), StatusFailed);
    } catch (...) {
        publishFailure(window, unexpectedCommandFailure, StatusFailed);
    }
}

void onUpdateFinished(LauncherWindow& window, WPARAM closeLauncher)
{
    // Cleared before anything else, because the tooltip, the commands and onClose all read it to
    // decide whether a run is still going.
    window.busy.exchange(false);
    if (closeLauncher == 1) {
        DestroyWindow(window.window);
        return;
    }
    // The flag is read and cleared in one step, so a launch asked for by one START press cannot
    // carry over to a later run.
    const bool launch = std::exchange(window.launchAfterUpdate, false);
    EnableWindow(GetDlgItem(window.window, ButtonGameSettings), TRUE);
    // Tested before the launch: someone who pressed START and then closed the window during the
    // run gets a closed launcher, not a game.
    if (window.closePending) {
        DestroyWindow(window.window);
        return;
    }
    if (launch && statusSnapshot(window).statusCode == StatusReady)
        startGameClient(gameStartState(window));
    refreshStartTooltip(window);
    InvalidateRect(window.window, nullptr, FALSE);
}

void measureDownloadSpeed(LauncherWindow& window)
{
    const Progress status = statusSnapshot(window);
    // The meter is also called when nothing is downloading, with false, so it learns that a
    // download has ended. A redraw is asked for only when the figure differs from the one shown.
    const bool downloading = window.busy.load() && status.statusCode == StatusDownloading;
    const double measured = window.speed.measure(downloading, GetTickCount64(), status.transferredBytes);
    if (window.shownSpeed != measured) {
        window.shownSpeed = measured;
        window.redraw.exchange(true);
    }
}

void onTimer(LauncherWindow& window)
{
    // The text is copied before the clients are watched and compared afterwards, so a change made
    // by that call, or by the worker in the meantime, leads to a redraw in this same tick.
    const std::wstring statusText = statusSnapshot(window).statusText;
    watchClients(window, false);
    refreshStartTooltip(window);
    measureDownloadSpeed(window);
    if (statusSnapshot(window).statusText != statusText)
        window.redraw.exchange(true);
    presentGuarded(window);
}

void onLeftButtonDown(LauncherWindow& window, LPARAM position)
{
    if (!inDragBand(GET_Y_LPARAM(position), window.scale))
        return;
    // The window has no title bar, so the press is passed on as one on a caption and the system's
    // own move loop takes over. The capture must be released first, or that loop would not get the
    // mouse.
    ReleaseCapture();
    SendMessageW(window.window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

// During a run the window stays open: it only asks the worker to cancel and notes the wish to
// close. The worker's WM_UPDATE_FINISHED then reaches onUpdateFinished, which destroys the window.
void onClose(LauncherWindow& window)
{
    if (window.busy.load()) {
        window.closePending = true;
        window.cancel.exchange(true);
        return;
    }
    DestroyWindow(window.window);
}

LRESULT handleMessage(LauncherWindow& window, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // Nothing is drawn on the paint context, but the pair marks the window as up to date;
        // without it Windows would send WM_PAINT again and again.
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        redrawNow(window);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_GETDLGCODE:
        // The dialog keys would make Enter the OK command, which is Game Settings. Enter presses
        // the focused button (which takes it itself) and does nothing on the window.
        if (isEnterKeyDown(lParam))
            return DLGC_WANTMESSAGE;
        break;
    case WM_DRAWITEM:
        return TRUE; // the buttons are part of the presented frame
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) {
            watchClients(window, true);
            refreshStartTooltip(window);
            redrawNow(window);
        }
        break;
    case WM_ACTIVATEAPP:
        if (wParam) {
            watchClients(window, true);
            refreshStartTooltip(window);
            redrawNow(window);
        }
        break;
    case WM_COMMAND:
        // A button click has notification code 0 (BN_CLICKED); other notifications from the
        // buttons are dropped here.
        if (HIWORD(wParam) == 0)
            onCommand(window, LOWORD(wParam));
        return 0;
    case WM_UPDATE_FINISHED:
        onUpdateFinished(window, wParam);
        return 0;
    case WM_TIMER:
        onTimer(window);
        return 0;
    case WM_LBUTTONDOWN:
        onLeftButtonDown(window, lParam);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_CLOSE:
        onClose(window);
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd, refreshTimer);
        // Makes GetMessageW return 0, which ends runMessageLoop.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The record is the last argument of CreateWindowExW. Its window handle is set here because
    // messages already arrive before that call returns.
    if (message == WM_NCCREATE) {
        auto* window = static_cast<LauncherWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        window->window = hwnd;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // A few messages can come before WM_NCCREATE, when there is no record yet to work on.
    if (!GetWindowLongPtrW(hwnd, GWLP_USERDATA))
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // Nothing may leave through the system's dispatcher: a failure that no handler expected
    // shows in the status line instead.
    LauncherWindow& window = stateOf(hwnd);
    try {
        return handleMessage(window, hwnd, message, wParam, lParam);
    } catch (...) {
        // Reporting the failure may itself throw, for instance when memory is short, so it has a
        // guard of its own.
        try {
            publishFailure(window, unexpectedCommandFailure, StatusFailed);
        } catch (...) {
        }
        return 0;
    }
}

// Runs in front of the standard button procedure and keeps the hovered and focused ids in the
// window record. Repaints go to the main window, since that is where the buttons are drawn. It is
// noexcept: an exception in here would end the process.
LRESULT CALLBACK buttonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR state) noexcept
{
    LauncherWindow& window = *reinterpret_cast<LauncherWindow*>(state);
    const int buttonId = static_cast<int>(id);
    switch (message) {
    case WM_GETDLGCODE:
        // Enter presses this button, as Space does, instead of becoming the dialog keys' OK
        // command (Game Settings) whichever button has the focus.
        if (isEnterKeyDown(lParam))
            return DefSubclassProc(button, message, wParam, lParam) | DLGC_WANTMESSAGE;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            // Holding Enter down sends the command once; the repeats are swallowed by the return
            // below.
            if (!isRepeatedKey(lParam))
                SendMessageW(window.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
            return 0;
        }
        break;
    case WM_SETFOCUS:
        window.focusedButton = buttonId;
        InvalidateRect(button, nullptr, FALSE);
        break;
    case WM_KILLFOCUS:
        // When focus moves between two buttons, the old one gets this message before the new one
        // gets WM_SETFOCUS, so the new id is the one that remains.
        window.focusedButton = 0;
        InvalidateRect(button, nullptr, FALSE);
        break;
    case WM_MOUSEMOVE:
        if (window.hoveredButton != buttonId) {
            window.hoveredButton = buttonId;
            // Windows sends WM_MOUSELEAVE only once per request, so it is asked for anew each time
            // the pointer enters a button.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
            TrackMouseEvent(&track);
            InvalidateRect(button, nullptr, FALSE);
            InvalidateRect(window.window, nullptr, FALSE);
        }
        break;
    case WM_MOUSELEAVE:
        window.hoveredButton = 0;
        InvalidateRect(button, nullptr, FALSE);
        InvalidateRect(window.window, nullptr, FALSE);
        break;
    default:
        break;
    }
    // The button's pressed state changes inside this call, so the main window is invalidated after
    // it. A click is also sent from in here on WM_LBUTTONUP; after Exit the window may be gone,
    // and InvalidateRect then merely fails.
    const LRESULT result = DefSubclassProc(button, message, wParam, lParam);
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        InvalidateRect(window.window, nullptr, FALSE);
        break;
    default:
        break;
    }
    return result;
}

void createButtons(LauncherWindow& window)
{
    for (const LauncherButton& row : launcherButtons) {
        const PixelRect place = buttonPlacement(row, window.scale);
        const std::wstring label(row.label);
        // Owner-drawn buttons send WM_DRAWITEM, which the main window answers without drawing.
        // They still give the frame's pictures keyboard focus, clicks and a name. The id passed as
        // the menu handle is what GetDlgItem looks for.
        const HWND button = CreateWindowExW(WS_EX_TRANSPARENT, L"BUTTON", label.c_str(),
                                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, place.left, place.top,
                                            place.width, place.height, window.window,
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), window.instance,
                                            nullptr);
        if (!button)
            continue;
        // The region limits the mouse to the round shape, so the corners of the rectangle do not
        // react. After SetWindowRgn the system owns the region, and it must not be deleted here.
        if (row.circular)
            SetWindowRgn(button, CreateEllipticRgn(0, 0, place.width, place.height), TRUE);
        SetWindowSubclass(button, buttonProcedure, static_cast<UINT_PTR>(row.id), reinterpret_cast<DWORD_PTR>(&window));
    }
}

void createTooltip(LauncherWindow& window)
{
    window.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window.window, nullptr,
                                     window.instance, nullptr);
    if (!window.tooltip)
        return;
    // Stored as well as shown, so that refreshStartTooltip has a text to compare with from the
    // first tick.
    window.tooltipText = L"Checking client files...";
    TTTOOLINFOW tool = startTool(window);
    // The id is a window handle, and the tooltip subclasses that button to see the mouse itself,
    // so no messages have to be relayed to it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.lpszText = window.tooltipText.data();
    SendMessageW(window.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Setting a maximum width also allows line breaks: longer texts wrap at 420 pixels.
    SendMessageW(window.tooltip, TTM_SETMAXTIPWIDTH, 0, 420);
}

// Searches the installed encoders for PNG. If there is none, the zero CLSID makes Save fail, and
// writeScreenshot returns exitFailure.
CLSID pngEncoder()
{
    UINT count = 0;
    UINT bytes = 0;
    CLSID none{};
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return none;
    // The size is in bytes, not count times the structure, because the strings that MimeType and
    // others point to lie in the same buffer. Clsid is copied out before the buffer goes.
    std::vector<std::byte> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok)
        return none;
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring_view(encoders[i].MimeType) == L"image/png")
            return encoders[i].Clsid;
    }
    return none;
}

// One frame at the skin's own size, straight alpha, into a PNG file; nothing is shown.
int writeScreenshot(LauncherWindow& window, const std::filesystem::path& screenshotPath)
{
    {
        // The block ends the lock before rendering starts; statusMutex is not recursive, so
        // drawing code that locks it would otherwise hang.
        std::lock_guard lock(window.statusMutex);
        window.status.statusText = updateHostingNotConfigured;
    }
    Gdiplus::Bitmap frame(skinWidth, skinHeight, PixelFormat32bppARGB);
    Gdiplus::Status saved = Gdiplus::GenericError;
    {
        Gdiplus::Graphics graphics(&frame);
        renderLauncher(window, graphics, 1.0f, true);
        graphics.Flush(Gdiplus::FlushIntentionSync);
    }
    const CLSID encoder = pngEncoder();
    saved = frame.Save(screenshotPath.c_str(), &encoder, nullptr);
    return saved == Gdiplus::Ok ? exitSuccess : exitFailure;
}

PixelRect workArea()
{
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Turns edges into a position and a size: with a 60 pixel taskbar on the left, {60, 0, 1920,
    // 1080} becomes {60, 0, 1860, 1080}.
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

int runMessageLoop(HWND mainWindow)
{
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, and both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab and the other dialog keys between the buttons. A message it has taken is
        // already dispatched and must not be sent a second time.
        if (IsDialogMessageW(mainWindow, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exitSuccess;
}

} // namespace

int runLauncherWindow(HINSTANCE instance, const std::filesystem::path& configPath,
                      const std::filesystem::path& screenshotPath)
{
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    const GdiplusSession gdiplus;
    if (!gdiplus.started())
        return exitFailure;
    const UniqueIcon icon = loadLauncherIcon(instance);

    auto window = std::make_unique<LauncherWindow>();
    window->instance = instance;
    window->configPath = configPath;
    window->baseFolder = configPath.empty() ? ownFolder() : configPath.parent_path();
    window->settings = loadUpdateSettings(window->configPath, window->baseFolder);
    window->startInstallationFolder = window->settings.installationFolder;

    window->skin = createLauncherSkin();
    if (!isSkinValid(window->skin)) {
        MessageBoxW(nullptr, invalidSkinMessage, L"QOR Zelto", MB_ICONERROR);
        return exitFailure;
    }
    const WindowClass windowClass(instance, windowProcedure, icon.get());

    const PixelRect area = workArea();
    window->scale = windowScale(area.width, area.height);
    const PixelRect place = windowPlacement(area, window->scale);
    // Declared after the record and the class, so an early return destroys the window while both
    // still exist; WM_DESTROY still reads the record.
    UniqueWindow mainWindow(CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, windowClassName, windowTitle,
                                            WS_POPUP | WS_CLIPCHILDREN, place.left, place.top, place.width,
                                            place.height, nullptr, nullptr, instance, window.get()));
    if (!mainWindow)
        return exitFailure;
    createButtons(*window);
    createTooltip(*window);

    // The window was created but never shown, and neither the timer nor an update run is started
    // on this path.
    if (!screenshotPath.empty())
        return writeScreenshot(*window, screenshotPath);

    // A layered window has nothing to show until its first frame is presented, so this comes
    // before ShowWindow. An exception here is not caught by presentGuarded and leaves this
    // function.
    presentFrame(*window);
    ShowWindow(mainWindow.get(), SW_SHOW);
    SetTimer(mainWindow.get(), refreshTimer, refreshPeriodMs, nullptr);
    // The first run only checks and updates: it starts no game and allows no quick check.
    startRun(*window, false, false);

    const int result = runMessageLoop(mainWindow.get());
    mainWindow.release(); // destroyed by the time the loop ends
    // The worker may still be returning after it posted its last message, and it uses the record,
    // so the record is freed only after this wait.
    window->joinWorker();
    window.reset();
    return result;
}

} // namespace Zelto
