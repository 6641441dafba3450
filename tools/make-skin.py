#!/usr/bin/python3
"""Draws the launcher skin: the opaque reference image and the alpha image with the cutout.

    make-skin.py REFERENCE.png ALPHA.png

Both are 1448 x 1086. The reference is 8-bit RGB with black where the window is transparent; the
alpha image is 8-bit RGBA with the window's shape in its alpha channel. The launcher's code
relies on the places of the buttons, headings, panels, bars and the background tile drawn here,
so the coordinates below are not free to move. Needs python3-cairo and the fonts-urw-base35,
fonts-liberation and fonts-dejavu-core fonts; the output is the same bytes on every run with the
same packages. The committed images in resources/ are this script's output.
"""
import math
import random
import sys

import cairo

WIDTH, HEIGHT = 1448, 1086
# The window's outline: a framed panel whose two rightmost columns and last row stay clear,
# with a crest and two finials rising into the top rows.
FRAME = (2.0, 100.0, 1442.0, 983.0)
FRAME_RADIUS = 46.0
BORDER = 18.0
CREST_CENTRE = 724.0

TITLE_FONT = "P052"
CAPTION_FONT = "Liberation Sans"

GOLD_STOPS = ((0.0, "#fbe7a1"), (0.28, "#d9a441"), (0.5, "#fff3c4"),
              (0.72, "#b07322"), (1.0, "#5e3812"))
BRONZE_STOPS = ((0.0, "#e8c27a"), (0.45, "#a8692a"), (1.0, "#4a2a0e"))


def rgb(colour):
    colour = colour.lstrip("#")
    return tuple(int(colour[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def gradient(x0, y0, x1, y1, stops):
    pattern = cairo.LinearGradient(x0, y0, x1, y1)
    for offset, colour in stops:
        pattern.add_color_stop_rgb(offset, *rgb(colour))
    return pattern


def vertical(y, height, stops):
    return gradient(0, y, 0, y + height, stops)


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def inset(rect, amount):
    x, y, w, h = rect
    return (x + amount, y + amount, w - 2 * amount, h - 2 * amount)


# ---------------------------------------------------------------- silhouette

def crest_path(cr, grow=0.0):
    c, g = CREST_CENTRE, grow
    cr.move_to(c - 262 - g, 104)
    cr.curve_to(c - 200 - g, 98 - g, c - 168 - g, 60 - g, c - 128 - g, 40 - g)
    cr.line_to(c - 54, 40 - g)
    cr.line_to(c + 54, 40 - g)
    cr.line_to(c + 128 + g, 40 - g)
    cr.curve_to(c + 168 + g, 60 - g, c + 200 + g, 98 - g, c + 262 + g, 104)
    cr.close_path()
    cr.new_sub_path()
    cr.arc(c, 58, 48 + g, 0, 2 * math.pi)
    cr.close_path()


def finial_path(cr, x):
    cr.move_to(x - 26, 106)
    cr.curve_to(x - 18, 96, x - 10, 84, x, 64)
    cr.curve_to(x + 10, 84, x + 18, 96, x + 26, 106)
    cr.close_path()


def silhouette(cr):
    rounded_rect(cr, *FRAME, FRAME_RADIUS)
    crest_path(cr)
    for x in (FRAME[0] + 92, FRAME[0] + FRAME[2] - 92):
        finial_path(cr, x)


def draw_mask():
    mask = cairo.ImageSurface(cairo.FORMAT_A8, WIDTH, HEIGHT)
    cr = cairo.Context(mask)
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    # A soft two-pixel rim so the window's edge blends into whatever lies behind it.
    for alpha, width in ((0.4, 3.4), (0.8, 1.6)):
        cr.set_source_rgba(0, 0, 0, alpha)
        cr.set_line_width(width)
        silhouette(cr)
        cr.stroke()
    cr.set_source_rgba(0, 0, 0, 1)
    silhouette(cr)
    cr.fill()
    cr.set_operator(cairo.OPERATOR_CLEAR)
    cr.rectangle(WIDTH - 2, 0, 2, HEIGHT)
    cr.rectangle(0, HEIGHT - 1, WIDTH, 1)
    cr.fill()
    return mask


# ---------------------------------------------------------------- shared pieces

def text_centred(cr, text, cx, cy, size, face=CAPTION_FONT, slant=cairo.FONT_SLANT_NORMAL,
                 weight=cairo.FONT_WEIGHT_BOLD):
    cr.select_font_face(face, slant, weight)
    cr.set_font_size(size)
    extents = cr.text_extents(text)
    cr.move_to(cx - extents.width / 2 - extents.x_bearing, cy - extents.height / 2 - extents.y_bearing)
    cr.text_path(text)


def outlined_text(cr, text, cx, cy, size, fill, outline=(0.19, 0.09, 0.0), width=3.0, **font):
    text_centred(cr, text, cx, cy, size, **font)
    cr.set_source_rgb(*outline)
    cr.set_line_width(width)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke_preserve()
    cr.set_source(fill) if isinstance(fill, cairo.Pattern) else cr.set_source_rgb(*fill)
    cr.fill()


def plain_text(cr, text, x, y, size, colour, weight=cairo.FONT_WEIGHT_NORMAL,
               slant=cairo.FONT_SLANT_NORMAL, face=CAPTION_FONT, align=0.0):
    """Text with a soft drop shadow; align 0 puts x at the left, 1 at the right."""
    cr.select_font_face(face, slant, weight)
    cr.set_font_size(size)
    advance = cr.text_extents(text).x_advance
    left = x - align * advance
    cr.set_source_rgba(0, 0, 0, 0.85)
    cr.move_to(left + 1.5, y + 2)
    cr.show_text(text)
    cr.set_source_rgb(*colour)
    cr.move_to(left, y)
    cr.show_text(text)


def bevel_frame(cr, rect, radius, width=4.0):
    """A thin gold moulding around a rectangle."""
    x, y, w, h = rect
    rounded_rect(cr, x, y, w, h, radius)
    cr.set_source(gradient(0, y, 0, y + h, GOLD_STOPS))
    cr.set_line_width(width)
    cr.stroke()
    rounded_rect(cr, x + width / 2 + 0.5, y + width / 2 + 0.5, w - width - 1, h - width - 1,
                 max(radius - width / 2, 1))
    cr.set_source_rgba(0, 0, 0, 0.7)
    cr.set_line_width(1.2)
    cr.stroke()


def gem(cr, cx, cy, r, colour):
    light, dark = colour
    pattern = cairo.RadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.1, cx, cy, r)
    pattern.add_color_stop_rgb(0, 1, 1, 1)
    pattern.add_color_stop_rgb(0.25, *rgb(light))
    pattern.add_color_stop_rgb(1, *rgb(dark))
    cr.arc(cx, cy, r + 2.2, 0, 2 * math.pi)
    cr.set_source(gradient(0, cy - r, 0, cy + r, GOLD_STOPS))
    cr.fill()
    cr.arc(cx, cy, r, 0, 2 * math.pi)
    cr.set_source(pattern)
    cr.fill()


RUBY = ("#ff5a3c", "#5c0a04")
EMERALD = ("#7cff7a", "#0b4a10")
SAPPHIRE = ("#8ad4ff", "#0a2a66")


def plate(cr, rect, radius, light):
    """A caption plate: light plates are amber, dark plates are burnt brown, both gold-rimmed."""
    x, y, w, h = rect
    stops = (((0, "#ffb21a"), (1, "#c94a00")) if light else ((0, "#7a3402"), (1, "#4f1d00")))
    rounded_rect(cr, x, y, w, h, radius)
    cr.set_source(vertical(y, h, stops))
    cr.fill_preserve()
    cr.set_source(vertical(y, h, GOLD_STOPS))
    cr.set_line_width(2.0)
    cr.stroke()
    rounded_rect(cr, x + 3, y + 2.5, w - 6, h * 0.42, max(radius - 3, 1))
    cr.set_source_rgba(1, 1, 0.9, 0.16)
    cr.fill()


# ---------------------------------------------------------------- the artwork

def background(cr):
    cr.set_source(vertical(0, HEIGHT, ((0, "#3a220c"), (1, "#24140a"))))
    cr.paint()
    inner = inset(FRAME, BORDER)
    rounded_rect(cr, *inner, FRAME_RADIUS - BORDER)
    cr.set_source(vertical(inner[1], inner[3], ((0, "#1a120a"), (0.2, "#14180b"), (1, "#0b1206"))))
    cr.fill()
    # Faint diagonal engraving across the panel.
    cr.save()
    rounded_rect(cr, *inner, FRAME_RADIUS - BORDER)
    cr.clip()
    cr.set_source_rgba(0.55, 0.45, 0.2, 0.05)
    cr.set_line_width(1.0)
    for offset in range(-HEIGHT, WIDTH, 14):
        cr.move_to(offset, HEIGHT)
        cr.line_to(offset + HEIGHT, 0)
    cr.stroke()
    vignette = cairo.RadialGradient(724, 600, 300, 724, 600, 900)
    vignette.add_color_stop_rgba(0, 0, 0, 0, 0)
    vignette.add_color_stop_rgba(1, 0, 0, 0, 0.55)
    cr.set_source(vignette)
    cr.paint()
    cr.restore()


def outer_frame(cr):
    x, y, w, h = FRAME
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    rounded_rect(cr, x, y, w, h, FRAME_RADIUS)
    rounded_rect(cr, *inset(FRAME, BORDER), FRAME_RADIUS - BORDER)
    cr.set_source(gradient(0, y, 0, y + 60, GOLD_STOPS))
    cr.get_source().set_extend(cairo.EXTEND_REFLECT)
    cr.fill()
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    for amount, colour, width in ((1.0, (0.22, 0.11, 0.02), 2.0), (5.0, (1, 0.95, 0.7), 1.0),
                                  (BORDER - 1, (0.16, 0.08, 0.01), 2.0)):
        rounded_rect(cr, *inset(FRAME, amount), FRAME_RADIUS - amount)
        cr.set_source_rgb(*colour)
        cr.set_line_width(width)
        cr.stroke()
    # Rivets along the moulding.
    for rx in range(120, 1340, 80):
        for ry in (y + BORDER / 2, y + h - BORDER / 2):
            if abs(rx - CREST_CENTRE) < 270 and ry < 200:
                continue
            cr.arc(rx, ry, 3.2, 0, 2 * math.pi)
            cr.set_source(gradient(0, ry - 3, 0, ry + 3, ((0, "#fff6d0"), (1, "#6a3c10"))))
            cr.fill()
    for cx, cy in ((x + 26, y + 26), (x + w - 26, y + 26), (x + 26, y + h - 26), (x + w - 26, y + h - 26)):
        gem(cr, cx, cy, 9, RUBY)


def crest(cr):
    cr.set_source(gradient(0, 10, 0, 110, GOLD_STOPS))
    crest_path(cr)
    cr.fill()
    for x in (FRAME[0] + 92, FRAME[0] + FRAME[2] - 92):
        finial_path(cr, x)
        cr.set_source(gradient(0, 64, 0, 106, GOLD_STOPS))
        cr.fill()
        gem(cr, x, 92, 6, EMERALD)
    # The crest's dark heart and its edging.
    cr.save()
    cr.translate(CREST_CENTRE, 0)
    cr.move_to(-236, 118)
    cr.curve_to(-186, 104, -160, 70, -124, 52)
    cr.line_to(124, 52)
    cr.curve_to(160, 70, 186, 104, 236, 118)
    cr.close_path()
    cr.set_source(vertical(52, 66, ((0, "#5a0e06"), (1, "#220604"))))
    cr.fill_preserve()
    cr.set_source_rgb(0.25, 0.12, 0.02)
    cr.set_line_width(2)
    cr.stroke()
    cr.restore()
    crest_path(cr)
    cr.set_source_rgb(0.25, 0.12, 0.02)
    cr.set_line_width(2)
    cr.stroke()
    # Medallion with an eight-pointed star.
    cr.arc(CREST_CENTRE, 58, 38, 0, 2 * math.pi)
    pattern = cairo.RadialGradient(CREST_CENTRE - 10, 46, 4, CREST_CENTRE, 58, 40)
    pattern.add_color_stop_rgb(0, *rgb("#c83a14"))
    pattern.add_color_stop_rgb(1, *rgb("#3a0603"))
    cr.set_source(pattern)
    cr.fill_preserve()
    cr.set_source_rgb(0.25, 0.12, 0.02)
    cr.set_line_width(2.5)
    cr.stroke()
    star(cr, CREST_CENTRE, 58, 30, 12, 8)
    cr.set_source(gradient(0, 28, 0, 88, GOLD_STOPS))
    cr.fill_preserve()
    cr.set_source_rgb(0.3, 0.14, 0.02)
    cr.set_line_width(1.2)
    cr.stroke()
    gem(cr, CREST_CENTRE, 58, 7, RUBY)


def star(cr, cx, cy, outer, inner, points):
    for k in range(points * 2):
        radius = outer if k % 2 == 0 else inner
        angle = -math.pi / 2 + k * math.pi / points
        (cr.move_to if k == 0 else cr.line_to)(cx + radius * math.cos(angle), cy + radius * math.sin(angle))
    cr.close_path()


def title_band(cr):
    top, bottom = FRAME[1] + BORDER, 272.0
    left, right = FRAME[0] + BORDER, FRAME[0] + FRAME[2] - BORDER
    cr.save()
    rounded_rect(cr, *inset(FRAME, BORDER), FRAME_RADIUS - BORDER)
    cr.clip()
    cr.rectangle(left, top, right - left, bottom - top)
    cr.set_source(vertical(top, bottom - top, ((0, "#3c0c05"), (0.55, "#22070a"), (1, "#120806"))))
    cr.fill()
    # Filigree sweeps either side of the title.
    cr.set_line_width(2.0)
    for side in (-1, 1):
        for k in range(3):
            cr.move_to(CREST_CENTRE + side * (250 + k * 16), 230 - k * 10)
            cr.curve_to(CREST_CENTRE + side * (330 + k * 30), 170 - k * 14,
                        CREST_CENTRE + side * (420 + k * 20), 250,
                        CREST_CENTRE + side * (520 + k * 40), 190 + k * 12)
            cr.set_source_rgba(0.85, 0.62, 0.25, 0.55 - k * 0.15)
            cr.stroke()
    cr.restore()
    # The gold rule that closes the band, with a diamond in its middle.
    cr.rectangle(left, bottom - 2, right - left, 5)
    cr.set_source(vertical(bottom - 2, 5, GOLD_STOPS))
    cr.fill()
    cr.move_to(CREST_CENTRE, bottom - 12)
    cr.line_to(CREST_CENTRE + 22, bottom + 0.5)
    cr.line_to(CREST_CENTRE, bottom + 13)
    cr.line_to(CREST_CENTRE - 22, bottom + 0.5)
    cr.close_path()
    cr.set_source(vertical(bottom - 12, 25, GOLD_STOPS))
    cr.fill()
    gem(cr, CREST_CENTRE, bottom + 0.5, 5, RUBY)
    emblem(cr, 200, 190)
    # Title and subtitle.
    fill = vertical(140, 80, ((0, "#fff6c8"), (0.45, "#ffcc4a"), (0.55, "#e08a12"), (1, "#ffe27a")))
    outlined_text(cr, "QOR ZELTO", CREST_CENTRE, 180, 92, fill, width=6.0, face=TITLE_FONT)
    outlined_text(cr, "\u2014  REALM OF EMBERS  \u2014", CREST_CENTRE, 241, 24, (0.93, 0.8, 0.55),
                  width=3.0, face=TITLE_FONT)


def sword(cr, angle, cx, cy, length):
    cr.save()
    cr.translate(cx, cy)
    cr.rotate(angle)
    cr.move_to(-4, -length * 0.3)
    cr.line_to(4, -length * 0.3)
    cr.line_to(4, length * 0.55)
    cr.line_to(0, length * 0.66)
    cr.line_to(-4, length * 0.55)
    cr.close_path()
    cr.set_source(gradient(-4, 0, 4, 0, ((0, "#f4f4f8"), (0.5, "#9aa0ac"), (1, "#5a6070"))))
    cr.fill()
    cr.rectangle(-16, -length * 0.3 - 5, 32, 5)
    cr.rectangle(-3, -length * 0.3 - 24, 6, 19)
    cr.set_source(vertical(-length * 0.3 - 24, 24, GOLD_STOPS))
    cr.fill()
    cr.arc(0, -length * 0.3 - 27, 5, 0, 2 * math.pi)
    cr.fill()
    cr.restore()


def emblem(cr, cx, cy):
    """Crossed swords behind a heraldic shield, on the left of the title."""
    for angle in (math.radians(-40), math.radians(40)):
        sword(cr, math.pi + angle, cx, cy + 4, 120)
    cr.move_to(cx - 34, cy - 38)
    cr.line_to(cx + 34, cy - 38)
    cr.line_to(cx + 34, cy + 2)
    cr.curve_to(cx + 34, cy + 26, cx + 12, cy + 38, cx, cy + 46)
    cr.curve_to(cx - 12, cy + 38, cx - 34, cy + 26, cx - 34, cy + 2)
    cr.close_path()
    cr.set_source(vertical(cy - 38, 84, GOLD_STOPS))
    cr.fill()
    cr.move_to(cx - 28, cy - 32)
    cr.line_to(cx + 28, cy - 32)
    cr.line_to(cx + 28, cy + 2)
    cr.curve_to(cx + 28, cy + 22, cx + 10, cy + 32, cx, cy + 39)
    cr.curve_to(cx - 10, cy + 32, cx - 28, cy + 22, cx - 28, cy + 2)
    cr.close_path()
    cr.set_source(vertical(cy - 32, 71, ((0, "#8c1a0c"), (1, "#3a0604"))))
    cr.fill()
    star(cr, cx, cy - 2, 18, 7, 5)
    cr.set_source(vertical(cy - 20, 36, ((0, "#fff2c0"), (1, "#d99a2c"))))
    cr.fill()


def icon_button(cr, icon, plate_rect, caption, draw_glyph):
    """The Settings and Exit buttons: a round icon above a dark caption plate."""
    x, y, w, h = icon
    cx, cy = x + w / 2, y + h / 2
    cr.save()
    cr.translate(cx, cy)
    cr.scale(w / 2, h / 2)
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()
    cr.set_source(vertical(y, h, GOLD_STOPS))
    cr.fill()
    cr.save()
    cr.translate(cx, cy)
    cr.scale(w / 2 - 4, h / 2 - 4)
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()
    pattern = cairo.RadialGradient(cx - 6, cy - 8, 2, cx, cy, w / 2)
    pattern.add_color_stop_rgb(0, *rgb("#7a2a0c"))
    pattern.add_color_stop_rgb(1, *rgb("#2a0803"))
    cr.set_source(pattern)
    cr.fill()
    draw_glyph(cr, cx, cy)
    plate(cr, plate_rect, 10, light=False)
    px, py, pw, ph = plate_rect
    outlined_text(cr, caption, px + pw / 2, py + ph / 2, 20, (1, 0.96, 0.83), width=3.0,
                  slant=cairo.FONT_SLANT_ITALIC)


def gear_glyph(cr, cx, cy):
    teeth, outer, inner = 8, 15.0, 11.0
    for k in range(teeth * 4):
        angle = 2 * math.pi * k / (teeth * 4)
        radius = outer if k % 4 in (1, 2) else inner
        (cr.move_to if k == 0 else cr.line_to)(cx + radius * math.cos(angle), cy + radius * math.sin(angle))
    cr.close_path()
    cr.new_sub_path()
    cr.arc_negative(cx, cy, 5, 2 * math.pi, 0)
    cr.set_source(vertical(cy - 15, 30, ((0, "#fff2c0"), (1, "#d99a2c"))))
    cr.fill()


def exit_glyph(cr, cx, cy):
    # A door standing ajar, with an arrow leaving it.
    cr.rectangle(cx - 13, cy - 13, 15, 26)
    cr.set_source(vertical(cy - 13, 26, ((0, "#fff2c0"), (1, "#d99a2c"))))
    cr.set_line_width(2.6)
    cr.stroke()
    cr.move_to(cx - 11, cy - 13)
    cr.line_to(cx - 2, cy - 9)
    cr.line_to(cx - 2, cy + 17)
    cr.line_to(cx - 11, cy + 13)
    cr.close_path()
    cr.fill()
    cr.move_to(cx + 3, cy)
    cr.line_to(cx + 17, cy)
    cr.set_line_width(3)
    cr.stroke()
    cr.move_to(cx + 20, cy)
    cr.line_to(cx + 12, cy - 7)
    cr.line_to(cx + 12, cy + 7)
    cr.close_path()
    cr.fill()


def heading_plate(cr, rect, caption, size):
    x, y, w, h = rect
    # Scrolled ends behind the plate.
    for side in (-1, 1):
        ex = x - 14 if side < 0 else x + w + 14
        cr.move_to(x + w / 2 + side * (w / 2 - 6), y + 6)
        cr.line_to(ex, y + h / 2)
        cr.line_to(x + w / 2 + side * (w / 2 - 6), y + h - 6)
        cr.close_path()
        cr.set_source(vertical(y, h, BRONZE_STOPS))
        cr.fill()
    plate(cr, rect, 8, light=True)
    outlined_text(cr, caption, x + w / 2, y + h / 2, size, (1, 0.96, 0.83), width=3.0,
                  slant=cairo.FONT_SLANT_ITALIC)


def panel(cr, rect):
    x, y, w, h = rect
    rounded_rect(cr, x, y, w, h, 12)
    cr.set_source(vertical(y, h, ((0, "#10200a"), (1, "#070f04"))))
    cr.fill()
    bevel_frame(cr, rect, 12)


def more_button(cr, rect, caption_rect):
    x, y, w, h = rect
    rounded_rect(cr, x + 1, y + 1, w - 2, h - 2, 18)
    cr.set_source(vertical(y, h, BRONZE_STOPS))
    cr.fill_preserve()
    cr.set_source_rgb(0.25, 0.12, 0.02)
    cr.set_line_width(2)
    cr.stroke()
    plate(cr, caption_rect, 9, light=False)
    cx = caption_rect[0] + caption_rect[2] / 2
    cy = caption_rect[1] + caption_rect[3] / 2
    outlined_text(cr, "More", cx, cy, 21, (1, 0.96, 0.83), width=3.0, slant=cairo.FONT_SLANT_ITALIC)
    # A small arrow head on the button's right end.
    ax = caption_rect[0] + caption_rect[2] + 12
    cr.move_to(ax, cy - 7)
    cr.line_to(ax + 10, cy)
    cr.line_to(ax, cy + 7)
    cr.close_path()
    cr.set_source(vertical(cy - 7, 14, ((0, "#fff2c0"), (1, "#8a5418"))))
    cr.fill()


def event_section(cr):
    panel(cr, (96, 327, 716, 262))
    # A quest scroll on the left of the text.
    cr.save()
    cr.translate(146, 420)
    rounded_rect(cr, -28, -36, 56, 72, 6)
    cr.set_source(vertical(-36, 72, ((0, "#f4e2b0"), (1, "#c8a060"))))
    cr.fill()
    for ry in (-38, 34):
        rounded_rect(cr, -34, ry, 68, 8, 4)
        cr.set_source(vertical(ry, 8, BRONZE_STOPS))
        cr.fill()
    cr.set_source_rgba(0.35, 0.2, 0.05, 0.8)
    cr.set_line_width(2)
    for ly in range(-24, 26, 9):
        cr.move_to(-18, ly)
        cr.line_to(18 - (ly % 3) * 3, ly)
    cr.stroke()
    cr.restore()
    plain_text(cr, "Harvest Moon Festival", 206, 400, 27, (1, 0.88, 0.16), cairo.FONT_WEIGHT_BOLD,
               cairo.FONT_SLANT_ITALIC)
    for row, line in enumerate(("Double experience and rare drops", "in every field dungeon until the",
                                "last night of the month.")):
        plain_text(cr, line, 206, 495 + row * 23, 18, (1, 1, 1))
    scene(cr, (556, 343, 238, 184), small=True)
    bevel_frame(cr, (556, 343, 238, 184), 6, 3)
    more_button(cr, (673, 536, 121, 43), (692, 543, 71, 28))
    heading_plate(cr, (282, 308, 160, 39), "Event", 34)


def news_section(cr):
    panel(cr, (96, 615, 716, 251))
    body = (111, 649, 681, 167)
    x, y, w, h = body
    cr.rectangle(*body)
    cr.set_source(vertical(y, h, ((0, "#0f1e05"), (1, "#1e3606"))))
    cr.fill()
    cr.set_source_rgb(*rgb("#35470b"))
    cr.set_line_width(1)
    for gx in range(x, x + w, 24):
        cr.move_to(gx + 0.5, y)
        cr.line_to(gx + 0.5, y + h)
    for gy in range(y, y + h, 24):
        cr.move_to(x, gy + 0.5)
        cr.line_to(x + w, gy + 0.5)
    cr.stroke()
    rows = (("Winter siege schedule announced", "12.15"), ("Guild hall upgrades are live", "12.11"),
            ("Server maintenance completed", "12.09"), ("New mounts in the bazaar", "12.04"),
            ("Patch notes for the Ember Crown", "12.01"))
    for index, (title, date) in enumerate(rows):
        top = 650 + 33 * index
        plain_text(cr, "[Update]", 115, top + 22, 20, (1, 0.91, 0.08), cairo.FONT_WEIGHT_BOLD)
        plain_text(cr, title, 232, top + 22, 19, (1, 1, 1))
        cr.select_font_face(CAPTION_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(19)
        start = 232 + cr.text_extents(title).x_advance + 6
        cr.set_source_rgb(*rgb("#dbe5cb"))
        cr.set_line_width(1.3)
        cr.set_dash((2, 3))
        cr.move_to(start, top + 23.5)
        cr.line_to(632, top + 23.5)
        cr.stroke()
        cr.set_dash(())
        plain_text(cr, "[" + date + "]", 782, top + 22, 17, (0.88, 0.9, 0.85), align=1.0)
    more_button(cr, (675, 815, 121, 40), (694, 820, 71, 28))
    heading_plate(cr, (180, 596, 164, 39), "News", 33)


def scene(cr, rect, small=False):
    """A night landscape: moon, stars, two mountain ranges and a castle on a hill."""
    x, y, w, h = rect
    rng = random.Random(1448 if small else 1086)
    cr.save()
    rounded_rect(cr, x, y, w, h, 6 if small else 14)
    cr.clip()
    cr.rectangle(x, y, w, h)
    cr.set_source(vertical(y, h, ((0, "#0b0a26"), (0.55, "#3a1f4a"), (0.8, "#b0562a"), (1, "#f0a040"))))
    cr.fill()
    for _ in range(40 if small else 160):
        sx, sy = x + rng.random() * w, y + rng.random() * h * 0.55
        cr.arc(sx, sy, rng.choice((0.6, 0.9, 1.3)), 0, 2 * math.pi)
        cr.set_source_rgba(1, 1, 0.9, rng.uniform(0.4, 1.0))
        cr.fill()
    mx, my, mr = x + w * 0.72, y + h * 0.26, h * 0.1
    glow = cairo.RadialGradient(mx, my, mr, mx, my, mr * 4)
    glow.add_color_stop_rgba(0, 1, 0.9, 0.6, 0.45)
    glow.add_color_stop_rgba(1, 1, 0.9, 0.6, 0)
    cr.set_source(glow)
    cr.paint()
    cr.arc(mx, my, mr, 0, 2 * math.pi)
    cr.set_source(vertical(my - mr, 2 * mr, ((0, "#fffbe8"), (1, "#f0d890"))))
    cr.fill()
    ranges = ((("#5a4a7a", "#2c2140"), 0.64, 0.32, 0.11), (("#2e2440", "#120e18"), 0.76, 0.22, 0.07))
    for (top, bottom), base, height, step in ranges:
        cr.move_to(x, y + h)
        px = x
        cr.line_to(px, y + h * base)
        while px < x + w:
            px += w * step * rng.uniform(0.6, 1.4)
            cr.line_to(px, y + h * (base - height * rng.uniform(0.1, 1.0)))
            px += w * step * rng.uniform(0.6, 1.4)
            cr.line_to(px, y + h * base)
        cr.line_to(x + w, y + h)
        cr.close_path()
        cr.set_source(vertical(y + h * (base - height), h * height * 1.3, ((0, top), (1, bottom))))
        cr.fill()
    mist = cairo.LinearGradient(0, y + h * 0.6, 0, y + h * 0.8)
    mist.add_color_stop_rgba(0, 0.95, 0.6, 0.35, 0)
    mist.add_color_stop_rgba(1, 0.95, 0.6, 0.35, 0.22)
    cr.rectangle(x, y + h * 0.6, w, h * 0.2)
    cr.set_source(mist)
    cr.fill()
    # Castle on a hill, lit windows.
    cx, base = x + w * 0.34, y + h * 0.8
    s = h / (560.0 if small else 820.0)
    cr.move_to(x, y + h)
    cr.line_to(x, base + 20 * s)
    cr.curve_to(x + w * 0.12, base + 4 * s, cx - 150 * s, base - 34 * s, cx, base - 40 * s)
    cr.curve_to(cx + 180 * s, base - 34 * s, x + w * 0.75, base + 26 * s, x + w, base + 40 * s)
    cr.line_to(x + w, y + h)
    cr.close_path()
    cr.set_source(vertical(base - 40 * s, y + h - base + 40 * s, ((0, "#231a2a"), (1, "#08060a"))))
    cr.fill()
    towers = ((-120, 60, 150), (-60, 44, 220), (0, 70, 300), (62, 44, 200), (120, 56, 140))
    for dx, tw, th in towers:
        tx, top = cx + dx * s - tw * s / 2, base - 40 * s - th * s
        cr.rectangle(tx, top, tw * s, th * s + 10 * s)
        cr.move_to(tx - 6 * s, top)
        cr.line_to(tx + tw * s / 2, top - tw * 1.1 * s)
        cr.line_to(tx + tw * s + 6 * s, top)
        cr.close_path()
    cr.rectangle(cx - 150 * s, base - 120 * s, 300 * s, 90 * s)
    cr.set_source_rgb(*rgb("#0b0810"))
    cr.fill()
    for dx, tw, th in towers:
        for k in range(2):
            wy = base - 40 * s - th * s + (30 + 50 * k) * s
            cr.rectangle(cx + dx * s - 4 * s, wy, 8 * s, 16 * s)
    cr.set_source_rgb(*rgb("#ffc24a"))
    cr.fill()
    # Pennants on the highest roofs.
    for dx, tw, th in towers[1:4]:
        tip_x, tip_y = cx + dx * s, base - 40 * s - th * s - tw * 1.1 * s
        cr.move_to(tip_x, tip_y)
        cr.line_to(tip_x, tip_y - 26 * s)
        cr.set_source_rgb(*rgb("#0b0810"))
        cr.set_line_width(max(1.0, 3 * s))
        cr.stroke()
        cr.move_to(tip_x, tip_y - 26 * s)
        cr.line_to(tip_x + 24 * s, tip_y - 20 * s)
        cr.line_to(tip_x, tip_y - 14 * s)
        cr.close_path()
        cr.set_source_rgb(*rgb("#b3261a"))
        cr.fill()
    # A darker foot for the picture's caption.
    foot = cairo.LinearGradient(0, y + h * 0.78, 0, y + h)
    foot.add_color_stop_rgba(0, 0, 0, 0, 0)
    foot.add_color_stop_rgba(1, 0, 0, 0, 0.6)
    cr.rectangle(x, y + h * 0.78, w, h * 0.22)
    cr.set_source(foot)
    cr.fill()
    cr.restore()


def hero(cr):
    rect = (836, 298, 580, 506)
    scene(cr, rect)
    bevel_frame(cr, rect, 14, 6)
    x, y, w, h = rect
    for cx, cy in ((x + 10, y + 10), (x + w - 10, y + 10), (x + 10, y + h - 10), (x + w - 10, y + h - 10)):
        gem(cr, cx, cy, 6, SAPPHIRE)
    outlined_text(cr, "The realm awaits, adventurer.", x + w / 2, y + h - 44, 30,
                  vertical(y + h - 70, 36, ((0, "#fff6c8"), (1, "#e8a030"))), width=4.0,
                  face=TITLE_FONT, slant=cairo.FONT_SLANT_ITALIC)


def grid_strip(cr):
    """The lower bar's background: flat colour with a grid every 8 pixels, so that any 32 x 24
    piece of it (the renderer takes (1068, 1000)) tiles without a seam."""
    rect = (396, 900, 778, 136)
    x, y, w, h = rect
    rounded_rect(cr, x, y, w, h, 10)
    cr.set_source_rgb(*rgb("#0d1907"))
    cr.fill()
    cr.save()
    rounded_rect(cr, x, y, w, h, 10)
    cr.clip()
    cr.set_source_rgb(*rgb("#1b2b0e"))
    for gx in range(x + 4, x + w, 8):
        cr.rectangle(gx, y, 1, h)
    for gy in range(y, y + h, 8):
        cr.rectangle(x, gy, w, 1)
    cr.fill()
    cr.restore()
    bevel_frame(cr, (x - 2, y - 2, w + 4, h + 4), 12, 4)


def sample_bar(cr, rect, fraction, top, bottom, caption):
    x, y, w, h = rect
    rounded_rect(cr, x, y, w, h, h / 2)
    cr.set_source_rgb(*rgb("#383a38"))
    cr.fill_preserve()
    cr.set_source_rgb(*rgb("#e1e3db"))
    cr.set_line_width(2.3)
    cr.stroke()
    cr.save()
    rounded_rect(cr, x, y, w, h, h / 2)
    cr.clip()
    cr.rectangle(x, y, w * fraction, h)
    cr.set_source(vertical(y, h, ((0, top), (1, bottom))))
    cr.fill()
    cr.restore()
    plain_text(cr, caption, x - 14, y + 15, 16, (0.94, 0.92, 0.8), cairo.FONT_WEIGHT_BOLD, align=1.0)


def progress_area(cr):
    grid_strip(cr)
    sample_bar(cr, (580, 931, 445, 18), 0.72, "#fff323", "#ff7400", "Download")
    sample_bar(cr, (580, 973, 445, 18), 0.45, "#abff2a", "#43c200", "Total")
    for text, cy, colour in (("72%", 933, "#ffde18"), ("45%", 978, "#f4f6e8")):
        cr.select_font_face(CAPTION_FONT, cairo.FONT_SLANT_ITALIC, cairo.FONT_WEIGHT_BOLD)
        text_centred(cr, text, 1088, cy, 30, slant=cairo.FONT_SLANT_ITALIC)
        cr.set_source_rgb(*rgb(colour))
        cr.fill()


def link_buttons(cr):
    plate_rect = (56, 918, 332, 92)
    rounded_rect(cr, *plate_rect, 14)
    cr.set_source(vertical(plate_rect[1], plate_rect[3], ((0, "#1c1208"), (1, "#0c0804"))))
    cr.fill()
    bevel_frame(cr, plate_rect, 14, 4)
    plain_text(cr, "COMMUNITY", 222, 896, 17, (0.95, 0.8, 0.5), cairo.FONT_WEIGHT_BOLD,
               face=TITLE_FONT, align=0.5)
    for x, glyph in zip((73, 151, 228, 304), (people_glyph, chat_glyph, film_glyph, quill_glyph)):
        rounded_rect(cr, x, 932, 64, 64, 11)
        cr.set_source(vertical(932, 64, BRONZE_STOPS))
        cr.fill()
        rounded_rect(cr, x + 5, 937, 54, 54, 8)
        cr.set_source(vertical(937, 54, ((0, "#4a1a06"), (1, "#1e0803"))))
        cr.fill()
        rounded_rect(cr, x + 5, 937, 54, 24, 8)
        cr.set_source_rgba(1, 0.9, 0.7, 0.08)
        cr.fill()
        glyph(cr, x + 32, 964)
        cr.set_source(vertical(948, 34, ((0, "#fff2c0"), (1, "#d99a2c"))))
        cr.fill()


def people_glyph(cr, cx, cy):
    for dx, r, scale in ((-9, 6, 0.8), (9, 6, 0.8), (0, 7.5, 1.0)):
        cr.new_sub_path()
        cr.arc(cx + dx, cy - 8 * scale, r, 0, 2 * math.pi)
        cr.new_sub_path()
        cr.arc(cx + dx, cy + 14 * scale, 12 * scale, math.pi, 2 * math.pi)
        cr.close_path()


def chat_glyph(cr, cx, cy):
    rounded_rect(cr, cx - 17, cy - 14, 34, 22, 7)
    cr.move_to(cx - 8, cy + 6)
    cr.line_to(cx - 12, cy + 16)
    cr.line_to(cx + 2, cy + 6)
    cr.close_path()


def film_glyph(cr, cx, cy):
    """A short film strip: a band with sprocket holes along both edges and two frames."""
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    rounded_rect(cr, cx - 19, cy - 15, 38, 30, 3)
    for hole in range(5):
        x = cx - 16 + hole * 7
        for y in (cy - 12.5, cy + 8.5):
            rounded_rect(cr, x, y, 4, 4, 1)
    for x in (cx - 16, cx + 1):
        rounded_rect(cr, x, cy - 6, 15, 12, 1.5)


def quill_glyph(cr, cx, cy):
    cr.move_to(cx + 16, cy - 18)
    cr.curve_to(cx - 4, cy - 14, cx - 12, cy + 2, cx - 12, cy + 12)
    cr.line_to(cx - 16, cy + 18)
    cr.line_to(cx - 9, cy + 13)
    cr.curve_to(cx + 4, cy + 10, cx + 14, cy - 2, cx + 16, cy - 18)
    cr.close_path()


def start_button(cr):
    cx, cy, r = 1286.0, 941.0, 110.0
    # The medallion that holds the button.
    cr.arc(cx, cy, r + 14, 0, 2 * math.pi)
    cr.set_source(vertical(cy - r - 14, 2 * r + 28, BRONZE_STOPS))
    cr.fill()
    star(cr, cx, cy, r + 23, r + 8, 16)
    cr.set_source(vertical(cy - r - 26, 2 * r + 52, GOLD_STOPS))
    cr.fill()
    cr.arc(cx, cy, r + 10, 0, 2 * math.pi)
    cr.set_source(vertical(cy - r, 2 * r, BRONZE_STOPS))
    cr.fill()
    cr.arc(cx, cy, r, 0, 2 * math.pi)
    cr.set_source(vertical(cy - r, 2 * r, GOLD_STOPS))
    cr.fill()
    face = cairo.RadialGradient(cx - 30, cy - 44, 10, cx, cy, r - 9)
    face.add_color_stop_rgb(0, *rgb("#ffd05a"))
    face.add_color_stop_rgb(0.45, *rgb("#e2560e"))
    face.add_color_stop_rgb(1, *rgb("#6a1204"))
    cr.arc(cx, cy, r - 9, 0, 2 * math.pi)
    cr.set_source(face)
    cr.fill()
    cr.save()
    cr.translate(cx, cy - 36)
    cr.scale(1.0, 0.5)
    cr.arc(0, 0, r - 30, 0, 2 * math.pi)
    cr.restore()
    cr.set_source_rgba(1, 1, 0.9, 0.22)
    cr.fill()
    outlined_text(cr, "START", cx, cy + 4, 50, vertical(cy - 22, 50, ((0, "#fffbe6"), (1, "#ffd770"))),
                  width=5.0, face=TITLE_FONT)


def settings_and_exit(cr):
    icon_button(cr, (1170, 112, 46, 46), (1141, 155, 112, 28), "Settings", gear_glyph)
    icon_button(cr, (1293, 113, 54, 45), (1284, 156, 81, 27), "Exit", exit_glyph)


def draw_art():
    art = cairo.ImageSurface(cairo.FORMAT_RGB24, WIDTH, HEIGHT)
    cr = cairo.Context(art)
    background(cr)
    title_band(cr)
    outer_frame(cr)
    crest(cr)
    settings_and_exit(cr)
    event_section(cr)
    news_section(cr)
    hero(cr)
    link_buttons(cr)
    progress_area(cr)
    start_button(cr)
    return art


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-skin.py REFERENCE.png ALPHA.png")
    art, mask = draw_art(), draw_mask()

    reference = cairo.ImageSurface(cairo.FORMAT_RGB24, WIDTH, HEIGHT)
    cr = cairo.Context(reference)
    cr.set_source_rgb(0, 0, 0)
    cr.paint()
    cr.set_source_surface(art)
    cr.mask_surface(mask)
    reference.write_to_png(sys.argv[1])

    alpha = cairo.ImageSurface(cairo.FORMAT_ARGB32, WIDTH, HEIGHT)
    cr = cairo.Context(alpha)
    cr.set_source_surface(art)
    cr.mask_surface(mask)
    alpha.write_to_png(sys.argv[2])


if __name__ == "__main__":
    main()
