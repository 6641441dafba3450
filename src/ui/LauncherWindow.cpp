/*
 * Creates and tears down the drawing surface, and ends a window run in a fixed order. A surface is
 * filled in only after both its context and its DIB exist, so a failed create leaves it empty. The
 * window's destructor stops the worker before it frees anything else.
 */
#include "ui/LauncherWindow.h"

namespace Zelto {

bool LauncherSurface::create(int width, int height)
{
    release();
    const HDC screen = GetDC(nullptr);
    UniqueMemoryDc dc(CreateCompatibleDC(screen));
    ReleaseDC(nullptr, screen);
    if (!dc)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    UniqueBitmap dib(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!dib || !pixels)
        return false;
    // The context's original bitmap is kept because release must select it back before the DIB can
    // be deleted.
    replaced_ = SelectObject(dc.get(), dib.get());
    dc_ = std::move(dc);
    dib_ = std::move(dib);
    pixels_ = pixels;
    width_ = width;
    height_ = height;
    return true;
}

void LauncherSurface::release() noexcept
{
    if (dc_)
        SelectObject(dc_.get(), replaced_);
    // The DIB goes before its context: it is no longer selected into it.
    dib_.reset();
    dc_.reset();
    replaced_ = nullptr;
    pixels_ = nullptr;
    width_ = 0;
    height_ = 0;
}

void LauncherWindow::joinWorker() noexcept
{
    if (workerThread)
        WaitForSingleObject(workerThread.get(), INFINITE);
    workerThread.reset();
    workerThreadId = 0;
}

LauncherWindow::~LauncherWindow()
{
    // The flag is set before the wait, which has no time limit: otherwise closing would last until
    // the run finished by itself.
    cancel.exchange(true);
    joinWorker();
    launchedClients.processes.clear();
    surface.release();
    skin = {};
}

} // namespace Zelto
