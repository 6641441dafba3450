#!/usr/bin/env python3
"""Checks the committed skin images against what the launcher's code relies on: their format,
the window's cutout, the opaque places of the buttons and panels, and the background tile.

    check_skin_images.py REFERENCE.png ALPHA.png
"""
import sys
import unittest

from skin_png import read_png

WIDTH, HEIGHT = 1448, 1086
TRANSPARENT, OPAQUE = 8, 245

# Every rectangle that the window draws over, takes button states from, or clicks through.
BUTTONS = {
    "Game Settings": (1137, 110, 122, 74), "Exit": (1280, 110, 93, 74),
    "More: event": (673, 536, 121, 43), "More: news": (675, 815, 121, 40),
    "START": (1176, 831, 220, 220),
    "link 1": (73, 932, 64, 64), "link 2": (151, 932, 64, 64),
    "link 3": (228, 932, 64, 64), "link 4": (304, 932, 64, 64),
}
REGIONS = {
    "event heading": (282, 308, 160, 39), "event panel body": (199, 359, 341, 201),
    "news heading": (180, 596, 164, 39), "news panel body": (111, 649, 681, 167),
    "upper bar": (575, 925, 455, 30), "lower bar": (575, 967, 455, 30),
    "percentage area": (1037, 910, 102, 90), "status line": (413, 1004, 712, 24),
    "background patch": (1068, 1000, 32, 24),
}
PATCH = (1068, 1000, 32, 24)


def pixels(rect):
    x, y, w, h = rect
    return ((px, py) for py in range(y, y + h) for px in range(x, x + w))


class SkinImages(unittest.TestCase):
    reference = alpha = None

    @classmethod
    def setUpClass(cls):
        cls.reference = read_png(sys.argv[1])
        cls.alpha = read_png(sys.argv[2])
        cls.alphas = cls.alpha.channel(3)

    def alpha_at(self, x, y):
        return self.alphas[y * WIDTH + x]

    def test_formats(self):
        self.assertEqual((self.reference.width, self.reference.height, self.reference.channels),
                         (WIDTH, HEIGHT, 3))
        self.assertEqual((self.alpha.width, self.alpha.height, self.alpha.channels), (WIDTH, HEIGHT, 4))

    def test_shares_of_the_cutout(self):
        transparent = sum(1 for a in self.alphas if a <= TRANSPARENT)
        semi = sum(1 for a in self.alphas if TRANSPARENT < a < OPAQUE)
        total = WIDTH * HEIGHT
        self.assertTrue(0.065 <= transparent / total <= 0.085, transparent / total)
        self.assertTrue(0.004 <= semi / total <= 0.011, semi / total)

    def test_corners_last_row_and_two_right_columns_are_transparent(self):
        edge = [(x, HEIGHT - 1) for x in range(WIDTH)]
        edge += [(x, y) for y in range(HEIGHT) for x in (WIDTH - 2, WIDTH - 1)]
        for cx, cy in ((0, 0), (WIDTH - 12, 0), (0, HEIGHT - 12), (WIDTH - 12, HEIGHT - 12)):
            edge += list(pixels((cx, cy, 12, 12)))
        opaque = [(x, y) for x, y in edge if self.alpha_at(x, y) > TRANSPARENT]
        self.assertEqual(opaque[:5], [])

    def test_top_rows_are_mostly_transparent(self):
        top = self.alphas[:100 * WIDTH]
        share = sum(1 for a in top if a <= TRANSPARENT) / len(top)
        self.assertTrue(0.6 <= share <= 0.9, share)
        self.assertTrue(any(a >= OPAQUE for a in self.alphas[:60 * WIDTH]),
                        "nothing rises above the frame")

    def test_buttons_and_painted_regions_are_opaque(self):
        for name, rect in list(BUTTONS.items()) + list(REGIONS.items()):
            with self.subTest(name):
                weak = [p for p in pixels(rect) if self.alpha_at(*p) < OPAQUE]
                self.assertEqual(weak[:3], [])

    def test_reference_is_black_where_the_window_is_transparent(self):
        # Faint rim pixels (alpha 1 to 8) may keep a trace of colour; alpha 0 is pure black.
        channels = [self.reference.channel(i) for i in range(3)]
        coloured = [i for i, a in enumerate(self.alphas) if a <= TRANSPARENT
                    and max(c[i] for c in channels) > (0 if a == 0 else TRANSPARENT)]
        self.assertEqual([(i % WIDTH, i // WIDTH) for i in coloured[:5]], [])

    def test_status_line_is_the_background_tile_repeated(self):
        px, py, pw, ph = PATCH
        for image in (self.reference, self.alpha):
            mismatched = [(x, y) for x, y in pixels(REGIONS["status line"])
                          if image.pixel(x, y) != image.pixel(px + (x - px) % pw, py + (y - py) % ph)]
            self.assertEqual(mismatched[:5], [])

    def test_reference_and_alpha_image_agree_inside_the_window(self):
        differing = 0
        for channel in range(3):
            reference, authored = self.reference.channel(channel), self.alpha.channel(channel)
            differing += sum(1 for r, a, alpha in zip(reference, authored, self.alphas)
                             if alpha >= OPAQUE and r != a)
        self.assertLess(differing, WIDTH * HEIGHT // 1000)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
