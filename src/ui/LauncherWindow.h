#pragma once

#include "gamestart/GameStart.h"
#include "update/Progress.h"
#include "base/UniqueHandle.h"
#include "config/UpdateSettings.h"
#include "ui/DownloadSpeedMeter.h"
#include "ui/GdiHandles.h"
#include "ui/LauncherSkin.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Zelto {

// Posted to the main window once at the end of every update run. wParam 1: a launcher update
// was staged and the launcher must close now; 0 otherwise.
inline constexpr UINT WM_UPDATE_FINISHED = WM_APP + 10;

// The presentation surface: a top-down 32-bit DIB section selected into a memory context.
class LauncherSurface {
public:
    LauncherSurface() = default;
    LauncherSurface(const LauncherSurface&) = delete;
    LauncherSurface& operator=(const LauncherSurface&) = delete;
    ~LauncherSurface() { release(); }

    // Creates the surface at this size; false when the context or the DIB cannot be made.
    bool create(int width, int height);
    void release() noexcept;

    bool exists() const { return static_cast<bool>(dc_); }
    HDC dc() const { return dc_.get(); }
    void* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    UniqueMemoryDc dc_;
    UniqueBitmap dib_;
    HGDIOBJ replaced_ = nullptr;
    void* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// The engine operations a windowed run calls, on the worker thread. Tests replace them.
struct UpdateRunSteps {
    // True when a newer launcher was staged and its helper took over: the launcher must close.
    std::function<bool(const UpdateSettings&, const CancellationFlag&, const ProgressCallback&)> updateLauncher;
    std::function<bool(const UpdateSettings&, const Progress& lastResult, const CancellationFlag&)> clientUnchanged;
    std::function<void(const UpdateSettings&, const CancellationFlag&, const ProgressCallback&)> updateClient;
    // Starts the worker thread; a null handle when the platform refuses.
    std::function<UniqueHandle(LPTHREAD_START_ROUTINE, void* context, DWORD* threadId)> startThread;

    static UpdateRunSteps engine();
};

// Everything the launcher window and the work it starts share for the life of one window run.
// The worker thread touches only the status record (under statusMutex) and the atomic flags;
// everything else belongs to the window thread.
struct LauncherWindow {
    LauncherWindow() = default;
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;
    // Cancels and joins the worker, closes the started clients' handles (the games keep
    // running), releases the surface, then the skin and the rest.
    ~LauncherWindow();

    HWND window = nullptr;
    HINSTANCE instance = nullptr;
    std::filesystem::path configPath; // absolute, or empty for the embedded configuration
    std::filesystem::path baseFolder; // where the window run's launcher.log lines go
    std::wstring startInstallationFolder;
    UpdateSettings settings;
    LauncherSkin skin;

    UniqueHandle workerThread;
    DWORD workerThreadId = 0;
    CancellationFlag cancel{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> redraw{true};
    std::mutex statusMutex;
    Progress status;

    DownloadSpeedMeter speed;
    double shownSpeed = 0.0;
    int hoveredButton = 0;
    int focusedButton = 0;
    float scale = 1.0f;
    bool closePending = false;
    bool presentationFailed = false; // a guarded presentation failed: the window is closing
    bool launchAfterUpdate = false;

    LaunchedClients launchedClients;

    LauncherSurface surface;
    HWND tooltip = nullptr;
    std::wstring tooltipText;

    UpdateRunSteps steps = UpdateRunSteps::engine();

    // Waits for the worker thread of the last run, if one was started.
    void joinWorker() noexcept;
};

} // namespace Zelto
