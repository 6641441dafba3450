#!/usr/bin/env python3
"""Draws the launcher's placeholder icon and writes it as a Windows .ico file.

    make-icon.py OUTPUT.ico

The icon holds seven 32-bit RGBA images (16, 24, 32, 48, 64, 128 and 256 pixels), each stored
PNG-compressed. The art is a teal disc with a white "Z", drawn analytically per pixel with
supersampling (finer for the small sizes) so that every size has clean edges. Standard library only; the output is the same
bytes on every run.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def shade(x, y):
    """Colour and coverage of the unit-square point (x, y): a disc with a white Z on it."""
    cx, cy = x - 0.5, y - 0.5
    if math.hypot(cx, cy) > 0.47:
        return None
    stroke = 0.075
    strokes = ((0.30, 0.30, 0.70, 0.30), (0.70, 0.30, 0.30, 0.70), (0.30, 0.70, 0.70, 0.70))
    if any(segment_distance(x, y, *s) <= stroke for s in strokes):
        return (255, 255, 255)
    glow = 1.0 - min(1.0, math.hypot(cx + 0.15, cy + 0.15) / 0.75)
    return (int(10 + 40 * glow), int(90 + 110 * glow), int(120 + 100 * glow))


def render(size):
    samples = 4 if size <= 64 else 2
    rows = []
    for row in range(size):
        line = bytearray([0])  # PNG filter type: none
        for column in range(size):
            red = green = blue = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    colour = shade((column + (sx + 0.5) / samples) / size,
                                   (row + (sy + 0.5) / samples) / size)
                    if colour:
                        red, green, blue = red + colour[0], green + colour[1], blue + colour[2]
                        covered += 1
            if covered:
                line += bytes((red // covered, green // covered, blue // covered,
                               covered * 255 // (samples * samples)))
            else:
                line += bytes(4)
        rows.append(bytes(line))
    return b"".join(rows)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(render(size), 9)) + png_chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        # Width and height 0 mean 256. Planes and bit count are written out so that resource
        # compilers need not look inside the PNG data.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as output:
        output.write(ico([(size, png(size)) for size in SIZES]))


if __name__ == "__main__":
    main()
