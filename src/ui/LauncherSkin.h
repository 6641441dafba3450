#pragma once

#include <windows.h>
#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string_view>

namespace Zelto {

// The composed skin: two identical 32-bit straight-alpha ARGB pictures of the skin's size.
// The background copy is drawn under every frame; button states and background patches are
// taken from the source copy, so drawing over the background never loses the artwork.
struct LauncherSkin {
    std::unique_ptr<Gdiplus::Bitmap> background;
    std::unique_ptr<Gdiplus::Bitmap> source;
};

// Decodes the embedded PNG with this resource id (RT_RCDATA of the running executable) into a
// PixelFormat32bppARGB bitmap; null when the resource is missing or does not decode.
std::unique_ptr<Gdiplus::Bitmap> loadSkinImage(int resourceId);

// Builds the skin from the reference image (resource 201) and the alpha image (resource 202).
// Missing, unreadable or wrongly sized images leave the skin invalid rather than throw; only a
// rejected cutout throws (see composeSkinAlpha). GDI+ must be running.
LauncherSkin createLauncherSkin();

// True when the background copy exists and its last GDI+ status is Ok (reading resets it).
bool isSkinValid(const LauncherSkin& skin);

// Paints one English caption over the artwork's own caption: a gradient plate clipped to the
// rectangle and the text in bold italic Arial, outlined dark and filled cream.
void drawBakedLabel(Gdiplus::Graphics& graphics, std::wstring_view text, const Gdiplus::RectF& rect,
                    float fontSize, bool darkPlate);

} // namespace Zelto
