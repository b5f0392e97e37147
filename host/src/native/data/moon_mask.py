#!/usr/bin/env python3
"""Writes moon_mask.png: the mask the moon is drawn through, our own picture.

A 64 x 64 PNG, 8-bit RGBA (colour type 6), not interlaced: white everywhere, its alpha a
disc of radius 28 about the centre that falls off to 0 over its outer 3 pixels. Only the
alpha is used. Run from this folder:
  python3 moon_mask.py > moon_mask.png
"""

import struct
import sys
import zlib

SIZE = 64
RADIUS = 28.0
SOFT_EDGE = 3.0


def alpha(x, y):
    """The disc's coverage of pixel (x, y), measured at the pixel's centre."""
    centre = (SIZE - 1) / 2.0
    distance = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
    inside = (RADIUS - distance) / SOFT_EDGE
    return round(255 * min(1.0, max(0.0, inside)))


def chunk(kind, data):
    """One PNG chunk: its length, type, data and the CRC of type and data."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    rows = b"".join(b"\0" + b"".join(bytes((255, 255, 255, alpha(x, y))) for x in range(SIZE))
                    for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
           chunk(b"IEND", b""))
    sys.stdout.buffer.write(png)


if __name__ == "__main__":
    main()
