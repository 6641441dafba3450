/*
 * Paints a complete frame into an off-screen premultiplied bitmap and gives it to the layered
 * window. Control runs from presentFrame, which decides whether a frame is due, through
 * renderIntoSurface to renderLauncher, which paints from back to front: background, panels and
 * texts, progress, then buttons. The drawing helpers work in skin pixels and rely on the scale
 * transform set by renderLauncher. Areas that change are first covered with tiles or artwork from
 * skin.source, so later steps must not be moved ahead of that covering.
 */
#include "ui/LauncherRenderer.h"

#include "base/UserError.h"
#include "config/LauncherConfiguration.h"
#include "ui/LauncherText.h"
#include "ui/UpdateController.h"
#include "ui/WindowGeometry.h"

#include <algorithm>
#include <string>

namespace Zelto {
namespace {

using Gdiplus::ARGB;
using Gdiplus::Color;
using Gdiplus::GraphicsPath;
using Gdiplus::RectF;

const RectF wholeSkin{0, 0, static_cast<float>(skinWidth), static_cast<float>(skinHeight)};
// The piece of skin.source that paintBackgroundPatch repeats as a tile to cover the progress area
// before it is redrawn.
const RectF backgroundPatch{1068, 1000, 32, 24};
const RectF eventPanel{199, 359, 341, 201};
const RectF newsPanel{111, 649, 681, 167};
const RectF downloadBar{580, 931, 445, 18};
const RectF phaseBar{580, 973, 445, 18};
const RectF percentArea{1042, 910, 92, 90};
const RectF statusLine{413, 1004, 712, 24};
// The x at which a news row's leader line ends, 11 skin pixels left of the date box at 643.
constexpr float newsDateColumn = 632;

void addRoundedRect(GraphicsPath& path, const RectF& rect, float radius)
{
    // AddArc takes the bounding box of the whole ellipse, hence the diameter. The arcs run
    // clockwise from the top left corner, and GDI+ joins each to the next with a straight edge, so
    // their order matters.
    const float d = radius * 2;
    path.AddArc(rect.X, rect.Y, d, d, 180, 90);
    path.AddArc(rect.X + rect.Width - d, rect.Y, d, d, 270, 90);
    path.AddArc(rect.X + rect.Width - d, rect.Y + rect.Height - d, d, d, 0, 90);
    path.AddArc(rect.X, rect.Y + rect.Height - d, d, d, 90, 90);
    path.CloseFigure();
}

// A vertical gradient over rect. The brush is made a little taller than the rectangle: GDI+
// wraps the gradient at its own edges, which would otherwise show as a line of the far colour.
Gdiplus::LinearGradientBrush verticalGradient(const RectF& rect, ARGB top, ARGB bottom)
{
    const RectF brushRect(rect.X, rect.Y - 0.5f, rect.Width, rect.Height + 1.0f);
    return Gdiplus::LinearGradientBrush(brushRect, Color(top), Color(bottom), Gdiplus::LinearGradientModeVertical);
}

void paintBackgroundPatch(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const RectF& rect)
{
    Gdiplus::TextureBrush tile(skin.source.get(), Gdiplus::WrapModeTile, backgroundPatch);
    // A texture brush is anchored at the coordinate origin. Moving it to the corner of rect makes
    // the tile start there, whatever the position of the area.
    tile.TranslateTransform(rect.X, rect.Y);
    graphics.FillRectangle(&tile, rect);
}

void drawPanelBackdrops(Gdiplus::Graphics& graphics)
{
    GraphicsPath eventShape;
    addRoundedRect(eventShape, eventPanel, 8);
    auto eventFill = verticalGradient(eventPanel, 0xFF142B09, 0xFF091805);
    graphics.FillPath(&eventFill, &eventShape);

    auto newsFill = verticalGradient(newsPanel, 0xFF0F1E05, 0xFF1E3606);
    graphics.FillRectangle(&newsFill, newsPanel);
    Gdiplus::Pen grid(Color(0xFF35470B), 1);
    const float right = newsPanel.X + newsPanel.Width;
    const float bottom = newsPanel.Y + newsPanel.Height;
    // Lines start on the left and top edges and stop short of the far ones: 681 by 167 pixels at a
    // spacing of 24 gives 29 vertical and 7 horizontal lines.
    for (float x = newsPanel.X; x < right; x += 24)
        graphics.DrawLine(&grid, x, newsPanel.Y, x, bottom);
    for (float y = newsPanel.Y; y < bottom; y += 24)
        graphics.DrawLine(&grid, newsPanel.X, y, right, y);
}

// Binds the settings path so that drawing code can ask for a section and key alone. It holds a
// reference, not a copy, so the path must outlive the reader.
class ContentReader {
public:
    explicit ContentReader(const std::filesystem::path& configPath) : configPath_(configPath) {}
    std::wstring operator()(std::wstring_view section, std::wstring_view key, std::wstring_view fallback = L"") const
    {
        return readLauncherSetting(configPath_, section, key, fallback);
    }

private:
    const std::filesystem::path& configPath_;
};

void drawEventTexts(Gdiplus::Graphics& graphics, const ContentReader& read)
{
    drawShadowText(graphics, read(L"Event", L"Title"), {204, 365, 320, 99}, 29, 0xFFFFE128,
                   Gdiplus::FontStyleBoldItalic, TextAlign::Near);
    drawShadowText(graphics, read(L"Event", L"Description"), {204, 471, 304, 87}, 19, 0xFFFFFFFF,
                   Gdiplus::FontStyleRegular, TextAlign::Near);
}

// Draws text twice in the same format: its shadow, then the text itself.
void drawWithShadow(Gdiplus::Graphics& graphics, std::wstring_view text, const RectF& rect, const Gdiplus::Font& font,
                    ARGB colour, const Gdiplus::StringFormat& format)
{
    const Gdiplus::SolidBrush shadow{Color(0xEB000000)};
    const Gdiplus::SolidBrush brush{Color(colour)};
    const RectF shadowRect(rect.X + 1.5f, rect.Y + 2.0f, rect.Width, rect.Height);
    // The length is passed explicitly because a string_view need not end in a null character. The
    // shadow goes first, so the text covers it where they overlap.
    const auto length = static_cast<INT>(text.size());
    graphics.DrawString(text.data(), length, &font, shadowRect, &format, &shadow);
    graphics.DrawString(text.data(), length, &font, rect, &format, &brush);
}

// Measures text without wrapping, as drawShadowLine draws it, so that a width found here matches
// the single line that is shown.
float lineWidth(Gdiplus::Graphics& graphics, std::wstring_view text, const Gdiplus::Font& font)
{
    const Gdiplus::StringFormat oneLine(Gdiplus::StringFormatFlagsNoWrap);
    RectF measured;
    graphics.MeasureString(text.data(), static_cast<INT>(text.size()), &font, Gdiplus::PointF(0, 0), &oneLine,
                           &measured);
    return measured.Width;
}

// A news title or date as it fits on its one line. The cut is made here rather than left to the
// drawing library's trimming, so that the leader line can start where the shown text ends.
std::wstring newsLine(Gdiplus::Graphics& graphics, std::wstring_view text, const Gdiplus::Font& font, float width)
{
    return fitOnOneLine(text, width, [&](std::wstring_view part) { return lineWidth(graphics, part, font); });
}

void drawShadowLine(Gdiplus::Graphics& graphics, std::wstring_view text, const RectF& rect, const Gdiplus::Font& font,
                    ARGB colour, TextAlign alignment)
{
    // A font that could not be created skips this line only; the rest of the frame is still
    // painted.
    if (text.empty() || font.GetLastStatus() != Gdiplus::Ok)
        return;
    Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
    // The cast works because the TextAlign values 0, 1 and 2 equal the GDI+ near, centre and far
    // alignments.
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(alignment));
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    drawWithShadow(graphics, text, rect, font, colour, format);
}

// Rows count from 1, and the number also completes the setting keys: row 5 reads Title5 and Date5
// and sits at y = 650 + 33 * 4 = 782.
void drawNewsRow(Gdiplus::Graphics& graphics, const ContentReader& read, int row)
{
    const float y = 650.0f + 33.0f * static_cast<float>(row - 1);
    drawShadowText(graphics, L"[Update]", {115, y, 115, 30}, 22, 0xFFFFE814, Gdiplus::FontStyleBold, TextAlign::Near);

    const std::wstring number = std::to_wstring(row);
    const RectF titleBox{232, y, 402, 30};
    const RectF dateBox{643, y, 139, 30};
    const Gdiplus::Font titleFont(L"Segoe UI", 20, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    const Gdiplus::Font dateFont(L"Segoe UI", 18, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    const std::wstring title = newsLine(graphics, read(L"News", L"Title" + number), titleFont, titleBox.Width);
    std::wstring date = read(L"News", L"Date" + number);
    if (!date.empty()) {
        date = newsLine(graphics, L"[" + date + L"]", dateFont, dateBox.Width);
        // A title 200 pixels wide starts the leader at 232 + 200 + 3 = 435. From a width of 397
        // on, the start is capped at 632 and no leader is drawn. A row without a date has none
        // either.
        const float lineStart = std::min(titleBox.X + lineWidth(graphics, title, titleFont) + 3, newsDateColumn);
        if (lineStart < newsDateColumn) {
            Gdiplus::Pen leader(Color(0xFFDBE5CB), 1.3f);
            leader.SetDashStyle(Gdiplus::DashStyleDot);
            graphics.DrawLine(&leader, lineStart, y + 23, newsDateColumn, y + 23);
        }
    }
    drawShadowLine(graphics, title, titleBox, titleFont, 0xFFFFFFFF, TextAlign::Near);
    drawShadowLine(graphics, date, dateBox, dateFont, 0xFFE0E7DA, TextAlign::Far);
}

// Draws the percentage without a shadow. It does not clear what lies beneath, so the caller has to
// paint the background patch first.
void drawPercent(Gdiplus::Graphics& graphics, double fraction, const RectF& rect, ARGB colour)
{
    const Gdiplus::Font font(L"Arial", 30, Gdiplus::FontStyleBoldItalic, Gdiplus::UnitPixel);
    if (font.GetLastStatus() != Gdiplus::Ok)
        return;
    Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    const Gdiplus::SolidBrush brush{Color(colour)};
    const std::wstring text = percentText(fraction);
    graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), &font, rect, &format, &brush);
}

void drawProgressArea(LauncherWindow& window, Gdiplus::Graphics& graphics, const Progress& status)
{
    drawProgressBar(window.skin, graphics, downloadBar, status.downloadFraction, 0xFFFFF323, 0xFFFF7400);
    drawProgressBar(window.skin, graphics, phaseBar, status.phaseFraction, 0xFFABFF2A, 0xFF43C200);
    // One patch covers both percentages and must precede them, or the new digits would be painted
    // over those already in the background.
    paintBackgroundPatch(window.skin, graphics, percentArea);
    drawPercent(graphics, status.downloadFraction, {1037, 910, 102, 46}, 0xFFFFDE18);
    drawPercent(graphics, status.phaseFraction, {1037, 956, 102, 44}, 0xFFF4F6E8);

    // Drawn after both bars because it overlaps their patches: the text box spans y 950 to 971,
    // while the patches reach down to 955 and begin again at 967.
    if (status.statusCode == StatusDownloading && window.busy.load())
        drawShadowText(graphics, L"Download speed: " + formatSpeed(window.shownSpeed), {580, 950, 445, 21}, 15,
                       0xFFEFF4DE, Gdiplus::FontStyleRegular, TextAlign::Centre);
    drawShadowText(graphics, statusLineText(status), statusLine, 13, status.failed ? 0xFFFFCF84 : 0xFFDCF3C9,
                   Gdiplus::FontStyleRegular, TextAlign::Near);
}

bool focusIndicatorsHidden(HWND window)
{
    // Windows keeps focus cues hidden until the keyboard is used for navigation. The painted
    // buttons have to query that state to behave like ordinary controls.
    return window && (SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
}

void drawButtons(LauncherWindow& window, Gdiplus::Graphics& graphics, const Progress& status)
{
    // Start is painted as disabled during a run and while the status is starting, even if its
    // child window is still enabled.
    const bool startBlocked = window.busy.load() || status.statusCode == StatusStarting;
    const bool hideFocus = focusIndicatorsHidden(window.window);
    for (const LauncherButton& button : launcherButtons) {
        // Input state comes from the child windows. Without a parent or child window, the button
        // is painted as enabled and not pushed, so a frame can be rendered with no window at all.
        const HWND child = window.window ? GetDlgItem(window.window, button.id) : nullptr;
        const bool windowEnabled = !child || IsWindowEnabled(child);
        const bool pushed = child && (SendMessageW(child, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
        const bool enabled = windowEnabled && !(button.id == ButtonStart && startBlocked);
        drawSkinButton(window.skin, graphics, button, pushed && enabled, window.hoveredButton == button.id && enabled,
                       window.focusedButton == button.id && !hideFocus, enabled);
    }
}

RectF buttonRect(const LauncherButton& button)
{
    return {button.x, button.y, button.width, button.height};
}

// Builds the area that brightens or darkens, which is narrower than the button's rectangle for the
// two top buttons: an ellipse with a rounded strip below it. The other shapes follow the
// rectangle, with radius 18 for the two More buttons (ids 3 and 4) and 11 for ids from 20 up.
void addHighlightShape(GraphicsPath& shape, const LauncherButton& button)
{
    if (button.circular)
        shape.AddEllipse(buttonRect(button));
    else if (button.id == ButtonGameSettings) {
        shape.AddEllipse(1170.0f, 112.0f, 46.0f, 46.0f);
        addRoundedRect(shape, {1141, 155, 112, 28}, 12);
    } else if (button.id == ButtonExit) {
        shape.AddEllipse(1293.0f, 113.0f, 54.0f, 45.0f);
        addRoundedRect(shape, {1284, 156, 81, 27}, 12);
    } else
        addRoundedRect(shape, buttonRect(button), button.id < ButtonFacebook ? 18.0f : 11.0f);
}

// The button's own artwork from the source copy, optionally through a colour matrix. Only the
// button's area (and a small margin for the filter) is sampled: the clip keeps the rest.
void drawButtonArtwork(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const LauncherButton& button,
                       const Gdiplus::ColorMatrix* matrix = nullptr)
{
    Gdiplus::ImageAttributes attributes;
    if (matrix)
        attributes.SetColorMatrix(matrix);
    // The same rectangle serves as destination and source, so the artwork lands exactly where it
    // lies in the skin. This needs skin.source to use skin pixel coordinates.
    RectF area = buttonRect(button);
    area.Inflate(2, 2);
    graphics.DrawImage(skin.source.get(), area, area.X, area.Y, area.Width, area.Height, Gdiplus::UnitPixel,
                       matrix ? &attributes : nullptr);
}

// Scales red, green and blue and leaves alpha alone. With 0.83 a channel value of 200 becomes 166;
// with 1.13 it becomes 226, and values above about 225 saturate at 255.
Gdiplus::ColorMatrix brightness(float factor)
{
    return {{{factor, 0, 0, 0, 0}, {0, factor, 0, 0, 0}, {0, 0, factor, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};
}

// Each row holds one input channel's weight, repeated for red, green and blue, so all three
// outputs are equal and the result is grey. The weights add up to 0.78, which also darkens it:
// white becomes about 199.
constexpr Gdiplus::ColorMatrix disabledGrey{{{0.23322f, 0.23322f, 0.23322f, 0, 0},
                                             {0.45786f, 0.45786f, 0.45786f, 0, 0},
                                             {0.08892f, 0.08892f, 0.08892f, 0, 0},
                                             {0, 0, 0, 1, 0},
                                             {0, 0, 0, 0, 1}}};

void renderIntoSurface(LauncherWindow& window)
{
    // The bitmap does not own its pixels: it draws straight into the surface's memory, at four
    // bytes per pixel with no padding between rows. The surface must therefore exist at its final
    // size before this call. Premultiplied alpha is the format that UpdateLayeredWindow expects.
    Gdiplus::Bitmap target(window.surface.width(), window.surface.height(), window.surface.width() * 4,
                           PixelFormat32bppPARGB, static_cast<BYTE*>(window.surface.pixels()));
    Gdiplus::Graphics graphics(&target);
    renderLauncher(window, graphics, window.scale, true);
    // Drawing must be complete before presentFrame hands the same memory to Windows through the
    // surface's device context.
    graphics.Flush(Gdiplus::FlushIntentionSync);
}

} // namespace

void drawShadowText(Gdiplus::Graphics& graphics, std::wstring_view text, const RectF& rect, float size, ARGB colour,
                    int style, TextAlign alignment)
{
    if (text.empty())
        return;
    const Gdiplus::Font font(L"Segoe UI", size, style, Gdiplus::UnitPixel);
    if (font.GetLastStatus() != Gdiplus::Ok)
        return;
    Gdiplus::StringFormat format(0);
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(alignment));
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    // Unlike drawShadowLine, this format wraps text within rect, and what still does not fit ends
    // in an ellipsis at a word boundary.
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisWord);
    drawWithShadow(graphics, text, rect, font, colour, format);
}

void drawProgressBar(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const RectF& rect, double fraction,
                     ARGB top, ARGB bottom)
{
    // The patch extends 5 pixels to the sides and 6 above and below, so it also covers the
    // outline, which is 2.3 wide and reaches about 1.15 beyond the bar.
    paintBackgroundPatch(skin, graphics, {rect.X - 5, rect.Y - 6, rect.Width + 10, rect.Height + 12});
    GraphicsPath shape;
    addRoundedRect(shape, rect, rect.Height / 2);
    const Gdiplus::SolidBrush trough{Color(0xFF383A38)};
    graphics.FillPath(&trough, &shape);
    const Gdiplus::Pen outline(Color(0xFFE1E3DB), 2.3f);
    graphics.DrawPath(&outline, &shape);

    // The fill is a plain rectangle; clipping it to the bar's shape gives it the rounded ends. The
    // state is restored afterwards so that the clip does not affect later drawing.
    const Gdiplus::GraphicsState saved = graphics.Save();
    const Gdiplus::Region clip(&shape);
    graphics.IntersectClip(&clip);
    // Clamping keeps the fill inside the bar: 0.5 fills 222.5 of 445 pixels, and 1.2 fills no more
    // than 445.
    const float filled = static_cast<float>(std::clamp(fraction, 0.0, 1.0)) * rect.Width;
    if (filled > 0) {
        auto fill = verticalGradient(rect, top, bottom);
        graphics.FillRectangle(&fill, RectF(rect.X, rect.Y, filled, rect.Height));
    }
    graphics.Restore(saved);
}

void drawSkinButton(const LauncherSkin& skin, Gdiplus::Graphics& graphics, const LauncherButton& button, bool pressed,
                    bool hovered, bool focused, bool enabled)
{
    const Gdiplus::GraphicsState saved = graphics.Save();
    graphics.IntersectClip(buttonRect(button));
    // Source copy replaces the pixels, alpha included, instead of blending. Translucent artwork
    // would otherwise build up over the background and over the first copy drawn here.
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    drawButtonArtwork(skin, graphics, button);

    // Pressed takes precedence over hovered. When disabled, only a circular button turns grey; a
    // rectangular one keeps its normal artwork.
    if (enabled && (pressed || hovered)) {
        GraphicsPath shape;
        addHighlightShape(shape, button);
        const Gdiplus::Region highlight(&shape);
        graphics.IntersectClip(&highlight);
        const Gdiplus::ColorMatrix matrix = brightness(pressed ? 0.83f : 1.13f);
        drawButtonArtwork(skin, graphics, button, &matrix);
    } else if (!enabled && button.circular) {
        GraphicsPath circle;
        circle.AddEllipse(buttonRect(button));
        const Gdiplus::Region clip(&circle);
        graphics.IntersectClip(&clip);
        drawButtonArtwork(skin, graphics, button, &disabledGrey);
    }
    graphics.Restore(saved);

    // This follows the Restore so that the translucent dots blend with the artwork and are not cut
    // by the highlight clip. The inset of 4 keeps them within the button.
    if (enabled && focused) {
        Gdiplus::Pen dots(Color(0xDCFFEE92), 1.5f);
        dots.SetDashStyle(Gdiplus::DashStyleDot);
        RectF inset = buttonRect(button);
        inset.Inflate(-4, -4);
        if (button.circular)
            graphics.DrawEllipse(&dots, inset);
        else
            graphics.DrawRectangle(&dots, inset);
    }
}

void renderLauncher(LauncherWindow& window, Gdiplus::Graphics& graphics, float scale, bool drawButtonsToo)
{
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    // Starts from full transparency, so pixels that the skin leaves clear let the desktop show
    // through.
    graphics.Clear(Color(0x00000000));
    const Gdiplus::GraphicsState saved = graphics.Save();
    // From here to the Restore, coordinates are skin pixels. At a scale of 0.5, the Start button
    // at 1176, 831 lands at 588, 415.5.
    graphics.ScaleTransform(scale, scale);
    graphics.DrawImage(window.skin.background.get(), wholeSkin);

    // A single snapshot serves the bars, the status line and the buttons, so they agree on the
    // progress status within one frame.
    const Progress status = statusSnapshot(window);
    const ContentReader read(window.configPath);
    // Any value other than 1, including a missing setting, covers the skin's panels and draws the
    // configured texts.
    if (read(L"Skin", L"UseReferenceContent", L"0") != L"1") {
        drawPanelBackdrops(graphics);
        drawEventTexts(graphics, read);
        for (int row = 1; row <= 5; ++row)
            drawNewsRow(graphics, read, row);
    }
    drawProgressArea(window, graphics, status);
    if (drawButtonsToo)
        drawButtons(window, graphics, status);
    graphics.Restore(saved);
    graphics.ResetTransform();
}

void presentFrame(LauncherWindow& window)
{
    const HWND hwnd = window.window;
    // These returns come before the redraw flag is consumed, so a request made while the window is
    // minimized stays pending until a later call can present it.
    if (!hwnd || !IsWindow(hwnd) || IsIconic(hwnd) || !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED))
        return;
    RECT client{};
    RECT placed{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &placed);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return;
    const bool sizeChanged = width != window.surface.width() || height != window.surface.height();
    // The exchange stands first so that it also clears the flag when the size has changed.
    // Clearing before rendering matters: a request raised while the frame is being drawn sets the
    // flag again and leads to another frame instead of being lost.
    if (!window.redraw.exchange(false) && !sizeChanged)
        return;
    if (sizeChanged && !window.surface.create(width, height))
        fail(surfaceAllocationMessage);

    renderIntoSurface(window);

    // Passing the window's current corner leaves it where it is, since UpdateLayeredWindow sets
    // position, size and content together.
    POINT position{placed.left, placed.top};
    SIZE size{width, height};
    POINT origin{0, 0};
    // The constant alpha of 255 adds no overall fading; transparency comes solely from each
    // pixel's own alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(hwnd, nullptr, &position, &size, window.surface.dc(), &origin, 0, &blend, ULW_ALPHA))
        fail(presentationMessage);
}

} // namespace Zelto
