#!/usr/bin/env python3
"""Writes a black 8-bit RGB PNG of the given size: a skin image of the wrong size for the tests.

    write_blank_png.py WIDTH HEIGHT OUTPUT.png
"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    width, height, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rows = (b"\x00" + bytes(3 * width)) * height
    with open(output, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
