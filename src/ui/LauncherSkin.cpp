/*
 * Builds the launcher's picture from two images embedded in the executable. The reference image is
 * decoded and its size checked, its pixels are merged with those of the alpha image by
 * composeSkinAlpha, and the result is written back into the same bitmap. The captions are painted
 * next, and only then is the bitmap cloned, so both pictures of the skin carry them. A failure up
 * to that write returns a skin with two null pointers, which isSkinValid turns down. GDI+ must be
 * running while these bitmaps are used and destroyed.
 */
#include "ui/LauncherSkin.h"

#include "base/UniqueHandle.h"
#include "ui/SkinAlpha.h"

#include <shlwapi.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace Zelto {

namespace {

constexpr int referenceImageId = 201;
constexpr int alphaImageId = 202;

inline void releaseStream(IStream* stream) noexcept { stream->Release(); }
using UniqueStream = UniqueAny<NullHandleTraits<IStream*, releaseStream>>;

using Pixels = std::vector<std::uint32_t>;

struct BakedLabel {
    std::wstring_view text;
    Gdiplus::RectF rect;
    float fontSize;
    bool darkPlate;
};

// Each rectangle is x, y, width and height in skin pixels: the first covers x 1145 to 1250 and y
// 157 to 180. drawBakedLabel clips to it, so text that is too long is cut off.
const BakedLabel bakedLabels[] = {
    {L"Settings", {1145, 157, 105, 23}, 21, true},
    {L"Exit", {1293, 158, 63, 22}, 21, true},
    {L"More", {692, 543, 71, 28}, 22, true},
    {L"More", {694, 820, 71, 28}, 22, true},
    {L"Event", {282, 308, 160, 39}, 36, false},
    {L"News", {180, 596, 164, 39}, 35, false},
};

const Gdiplus::Rect wholeSkin{0, 0, skinWidth, skinHeight};
constexpr std::size_t rowBytes = skinWidth * sizeof(std::uint32_t);

// readPixels and writePixels lock the fixed wholeSkin rectangle, so a bitmap of another size has
// to be turned down first. The status is read before the sizes because those of a failed bitmap
// mean nothing.
bool hasSkinSize(Gdiplus::Bitmap& bitmap)
{
    return bitmap.GetLastStatus() == Gdiplus::Ok && bitmap.GetWidth() == skinWidth
        && bitmap.GetHeight() == skinHeight;
}

bool readPixels(Gdiplus::Bitmap& bitmap, Pixels& pixels)
{
    Gdiplus::BitmapData data{};
    if (bitmap.LockBits(&wholeSkin, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data)
        != Gdiplus::Ok)
        return false;
    pixels.resize(static_cast<std::size_t>(skinWidth) * skinHeight);
    const auto* rows = static_cast<const std::uint8_t*>(data.Scan0);
    // Rows are copied one at a time because Stride, the byte distance between rows, may be larger
    // than rowBytes and is negative for a bottom-up bitmap. The ptrdiff_t product keeps that sign.
    for (int y = 0; y < skinHeight; ++y)
        std::memcpy(&pixels[static_cast<std::size_t>(y) * skinWidth], rows + std::ptrdiff_t{y} * data.Stride,
                    rowBytes);
    bitmap.UnlockBits(&data);
    return true;
}

bool writePixels(Gdiplus::Bitmap& bitmap, const Pixels& pixels)
{
    Gdiplus::BitmapData data{};
    if (bitmap.LockBits(&wholeSkin, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data)
        != Gdiplus::Ok)
        return false;
    auto* rows = static_cast<std::uint8_t*>(data.Scan0);
    for (int y = 0; y < skinHeight; ++y)
        std::memcpy(rows + std::ptrdiff_t{y} * data.Stride, &pixels[static_cast<std::size_t>(y) * skinWidth],
                    rowBytes);
    // Ends the write lock. GDI+ may have handed out a temporary buffer, and then the rows reach
    // the bitmap only here.
    bitmap.UnlockBits(&data);
    return true;
}

std::unique_ptr<Gdiplus::Bitmap> fullCopy(Gdiplus::Bitmap& bitmap)
{
    return std::unique_ptr<Gdiplus::Bitmap>(bitmap.Clone(wholeSkin, PixelFormat32bppARGB));
}

// The alpha image's pixels, or nothing when it is missing, of another size or unreadable.
bool readAlphaImage(Pixels& pixels)
{
    const auto image = loadSkinImage(alphaImageId);
    return image && hasSkinSize(*image) && readPixels(*image, pixels);
}

void paintBakedLabels(Gdiplus::Bitmap& bitmap)
{
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    for (const BakedLabel& label : bakedLabels)
        drawBakedLabel(graphics, label.text, label.rect, label.fontSize, label.darkPlate);
}

} // namespace

std::unique_ptr<Gdiplus::Bitmap> loadSkinImage(int resourceId)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    if (!resource)
        return nullptr;
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (!bytes || size == 0)
        return nullptr;

    // SHCreateMemStream copies the bytes into a stream of its own, which UniqueStream releases on
    // every way out.
    const UniqueStream stream(SHCreateMemStream(static_cast<const BYTE*>(bytes), size));
    if (!stream)
        return nullptr;
    // The decoder reads the stream lazily, so the copy is made before the stream goes away.
    Gdiplus::Bitmap decoded(stream.get());
    if (decoded.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> copy(decoded.Clone(
        Gdiplus::Rect(0, 0, static_cast<INT>(decoded.GetWidth()), static_cast<INT>(decoded.GetHeight())),
        PixelFormat32bppARGB));
    if (!copy || copy->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    return copy;
}

LauncherSkin createLauncherSkin()
{
    LauncherSkin skin;
    const auto reference = loadSkinImage(referenceImageId);
    if (!reference || !hasSkinSize(*reference))
        return skin;
    auto source = fullCopy(*reference);
    Pixels referencePixels;
    Pixels alphaPixels;
    // The checks run from left to right, so the alpha image is decoded only once the reference
    // pixels are in hand.
    if (!source || !readPixels(*source, referencePixels) || !readAlphaImage(alphaPixels))
        return skin;

    const Pixels merged = composeSkinAlpha(referencePixels, alphaPixels, skinWidth, skinHeight);
    if (!writePixels(*source, merged))
        return skin;
    paintBakedLabels(*source);

    skin.background = fullCopy(*source);
    skin.source = std::move(source);
    return skin;
}

bool isSkinValid(const LauncherSkin& skin)
{
    return skin.background && skin.background->GetLastStatus() == Gdiplus::Ok;
}

void drawBakedLabel(Gdiplus::Graphics& graphics, std::wstring_view text, const Gdiplus::RectF& rect,
                    float fontSize, bool darkPlate)
{
    // The clip and the smoothing mode changed below belong to the caller's Graphics, so they are
    // saved here and put back at the end.
    const Gdiplus::GraphicsState state = graphics.Save();
    graphics.SetClip(rect, Gdiplus::CombineModeReplace);

    Gdiplus::LinearGradientBrush plate(rect, Gdiplus::Color(darkPlate ? 0xFF702E00 : 0xFFFFAA00),
                                       Gdiplus::Color(darkPlate ? 0xFF5C2200 : 0xFFCD4800),
                                       Gdiplus::LinearGradientModeVertical);
    plate.SetWrapMode(Gdiplus::WrapModeTile);
    graphics.FillRectangle(&plate, rect);

    const Gdiplus::FontFamily family(L"Arial");
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::GraphicsPath path;
    path.AddString(text.data(), static_cast<INT>(text.size()), &family, Gdiplus::FontStyleBoldItalic,
                   fontSize, rect, &format);

    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    // The pen is centred on the glyph edge, 1.5 units to each side. Filling afterwards covers the
    // inner half, so the letters keep their full shape inside 1.5 units of outline.
    const Gdiplus::Pen outline(Gdiplus::Color(0xFF311800), 3.0f);
    graphics.DrawPath(&outline, &path);
    const Gdiplus::SolidBrush fill(Gdiplus::Color(0xFFFFF4D3));
    graphics.FillPath(&fill, &path);

    graphics.Restore(state);
}

} // namespace Zelto
