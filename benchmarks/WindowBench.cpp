// The launcher window's drawing costs, measured in one process against references taken in the
// same run:
//   frame    one full frame (render plus UpdateLayeredWindow) at the default scale against a bare
//            GDI+ draw of the skin at that scale into the same surface; peak working set.
//   progress a worker publishing progress as fast as it can while the window thread presents a
//            frame every 100 ms: reports accepted per second against frames rendered, and the
//            longest a single report waited.
// Prints one line of figures per measurement. Run by scripts/bench-window.sh.
#include "ui/LauncherRenderer.h"
#include "ui/LauncherSkin.h"
#include "ui/LauncherWindow.h"
#include "ui/UpdateController.h"
#include "ui/WindowGeometry.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Zelto;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times each run on its own and returns the middle one, so a few disturbed runs do not shift the
// figure. With 15 runs that is index 7 of the sorted times; an even count gives the upper of the
// two middle ones. runs must be at least 1, or there is no element to return.
template <typename Body>
double medianMilliseconds(int runs, Body body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// WS_EX_LAYERED is what lets UpdateLayeredWindow work on this window. Messages go to
// DefWindowProcW, so no launcher message handling mixes with the timings.
HWND createLayeredWindow(LauncherWindow& state, const PixelRect& place)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZeltoWindowBench";
    RegisterClassExW(&windowClass);
    return CreateWindowExW(WS_EX_LAYERED, windowClass.lpszClassName, L"bench", WS_POPUP, place.left, place.top,
                           place.width, place.height, nullptr, nullptr, windowClass.hInstance, &state);
}

// The reference for a frame: the skin image alone, drawn straight into the surface's own pixels
// without a copy. The surface must already exist, which measureFrame ensures by presenting once
// first.
void bareSkinDraw(LauncherWindow& state)
{
    LauncherSurface& surface = state.surface;
    // Each pixel takes 4 bytes, so a row is width * 4 bytes long; a surface 500 pixels wide has a
    // stride of 2000.
    Gdiplus::Bitmap target(surface.width(), surface.height(), surface.width() * 4, PixelFormat32bppPARGB,
                           static_cast<BYTE*>(surface.pixels()));
    Gdiplus::Graphics graphics(&target);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.Clear(Gdiplus::Color(0x00000000));
    // With the transform in place, the image below is placed in unscaled skin units and still
    // fills the scaled surface.
    graphics.ScaleTransform(state.scale, state.scale);
    graphics.DrawImage(state.skin.background.get(), Gdiplus::RectF(0, 0, skinWidth, skinHeight));
    // Waits until GDI+ has finished drawing, so the timing covers the work itself and not just its
    // queuing.
    graphics.Flush(Gdiplus::FlushIntentionSync);
}

void measureFrame(LauncherWindow& state)
{
    constexpr int runs = 15;
    presentFrame(state); // creates the surface
    const double bare = medianMilliseconds(runs, [&] { bareSkinDraw(state); });
    const double frame = medianMilliseconds(runs, [&] {
        // Requests a redraw before each timed frame, through the same flag that
        // measureProgressTraffic reads to count frames.
        state.redraw.exchange(true);
        presentFrame(state);
    });
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("frame: %dx%d, full frame %.2f ms, bare skin draw %.2f ms, ratio %.2f (target <= 3), "
                "peak working set %.1f MiB\n",
                state.surface.width(), state.surface.height(), frame, bare, frame / bare,
                static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
}

// A worker thread floods publishProgress while this thread presents at a slow, steady pace. The
// two share the launcher state and the atomics below.
void measureProgressTraffic(LauncherWindow& state)
{
    constexpr auto duration = std::chrono::seconds(3);
    std::atomic<bool> stop{false};
    std::atomic<long long> reports{0};
    std::atomic<double> longestWaitUs{0};
    std::thread worker([&] {
        Progress progress;
        progress.statusCode = StatusDownloading;
        progress.statusText = L"Downloading client packages...";
        progress.detailText = L"bundle-000123.pak";
        while (!stop.load()) {
            progress.transferredBytes += 4096;
            // Cycles from 0 to 0.999, so the fraction keeps changing: after 1500 reports it is
            // 0.5.
            progress.downloadFraction = static_cast<double>(reports.load() % 1000) / 1000.0;
            const auto start = Clock::now();
            publishProgress(state, progress);
            const double waited = millisecondsSince(start) * 1000.0;
            // The load and the store are separate steps, which loses no maximum because the worker
            // is the only writer.
            if (waited > longestWaitUs.load())
                longestWaitUs.store(waited);
            ++reports;
        }
    });
    int frames = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < duration) {
        // Checked before presenting, so a pass counts as a frame only if a redraw was pending.
        // With a 100 ms sleep in each pass, three seconds allow about 30.
        if (state.redraw.load())
            ++frames;
        presentFrame(state);
        Sleep(100);
    }
    // The worker uses this function's locals by reference, so it must be joined before they go
    // away; the totals are also final only then.
    stop.store(true);
    worker.join();
    // Measured again after the join, so the rates divide by the time really spent, which runs a
    // little past the nominal three seconds.
    const double seconds = millisecondsSince(start) / 1000.0;
    std::printf("progress: %.0f reports/s accepted by publishProgress, %.1f frames/s rendered, "
                "longest single report %.0f us\n",
                static_cast<double>(reports.load()) / seconds, frames / seconds, longestWaitUs.load());
}

} // namespace

int wmain()
{
    // Must come before any window is created, or Windows may scale the coordinates and sizes used
    // here.
    SetProcessDPIAware();
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return 1;
    int result = 0;
    {
        // The inner block destroys the state, and with it the skin's GDI+ image, before
        // GdiplusShutdown; GDI+ objects must not outlive the library.
        LauncherWindow state;
        state.skin = createLauncherSkin();
        if (!isSkinValid(state.skin)) {
            std::printf("the embedded skin is invalid\n");
            result = 1;
        } else {
            state.scale = largestWindowScale;
            // The area is a constant, not the real screen's, so the placement is asked for with
            // the same input on every machine.
            state.window = createLayeredWindow(state, windowPlacement({0, 0, 1920, 1040}, state.scale));
            measureFrame(state);
            measureProgressTraffic(state);
            DestroyWindow(state.window);
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return result;
}
