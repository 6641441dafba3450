#pragma once

#include "ui/LauncherButton.h"
#include "ui/LauncherWindow.h"

#include <windows.h>
#include <objidl.h>

#include <gdiplus.h>

#include <string_view>

// Draws the launcher's frames in skin coordinates and hands them to the layered window.
// Windows only; runs on the window thread.
namespace Zelto {

// Renders into the surface when the redraw flag was raised or the client size changed, then
// updates the layered window. Does nothing for a missing, minimized or non-layered window.
// Fails with "Cannot allocate the transparent launcher surface." or "Cannot present the
// per-pixel transparent launcher.".
void presentFrame(LauncherWindow& window);

// One frame: the skin, the configured event and news texts, the progress area, the status line
// and, when drawButtons, the nine buttons in their current states. Single drawing calls that
// fail are skipped.
void renderLauncher(LauncherWindow& window, Gdiplus::Graphics& graphics, float scale, bool drawButtons);

void drawSkinButton(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const LauncherButton& button, bool pressed,
                    bool hovered, bool focused, bool enabled);

enum class TextAlign { Near = 0, Centre = 1, Far = 2 };
void drawShadowText(Gdiplus::Graphics& graphics, std::wstring_view text, const Gdiplus::RectF& rect, float size,
                    Gdiplus::ARGB colour, int style, TextAlign alignment);

void drawProgressBar(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const Gdiplus::RectF& rect,
                     double fraction, Gdiplus::ARGB top, Gdiplus::ARGB bottom);

inline constexpr char surfaceAllocationMessage[] = "Cannot allocate the transparent launcher surface.";
inline constexpr char presentationMessage[] = "Cannot present the per-pixel transparent launcher.";

} // namespace Zelto
