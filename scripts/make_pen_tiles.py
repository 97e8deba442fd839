#!/usr/bin/env python3
"""Writes the pens (32 x 32) and tiles (16 x 16) that data/defaults/pen ships: white pixels are the ones a
pen paints (its point at 15,15) or a tile's first colour. Run from the checkout to make them again."""
import math
import os
import struct

PEN, TILE = 32, 16
FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "defaults", "pen")


def write_bmp(path, size, is_set):
    """A 24-bit BMP, rows bottom up, each padded to four bytes."""
    stride = (size * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            row += b"\xff\xff\xff" if is_set(x, y) else b"\x00\x00\x00"
        pixels += row + b"\x00" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def square(side):
    return lambda x, y: abs(x - 15) <= side // 2 and abs(y - 15) <= side // 2


def segment(dx, dy, half):
    # The pixels along a line through the point, half pixels each way.
    cells = {(15 + round(t * dx), 15 + round(t * dy)) for t in range(-half, half + 1)}
    return lambda x, y: (x, y) in cells


def ring(radius):
    return lambda x, y: abs(math.hypot(x - 15, y - 15) - radius) < 0.5


# A fixed scatter within a radius of 7, so the spray looks the same each time it is drawn.
SPRAY = {(15, 15), (12, 10), (18, 11), (10, 15), (20, 16), (14, 19), (17, 21), (11, 20), (21, 12), (16, 8),
         (9, 12), (19, 19), (13, 13), (17, 14), (15, 22), (22, 18), (8, 17), (12, 17)}

PENS = {
    "pen01-square3": square(3),
    "pen02-square5": square(5),
    "pen03-square9": square(9),
    "pen04-slash": segment(1, -1, 4),
    "pen05-backslash": segment(1, 1, 4),
    "pen06-across": segment(1, 0, 4),
    "pen07-down": segment(0, 1, 4),
    "pen08-ring": ring(4),
    "pen09-spray": lambda x, y: (x, y) in SPRAY,
}

TILES = {
    "tile01-bricks": lambda x, y: y % 4 == 3 or (x % 8 == (0 if (y // 4) % 2 == 0 else 4)),
    "tile02-diagonal": lambda x, y: (x - y) % 4 == 0,
    "tile03-crosshatch": lambda x, y: (x + y) % 4 == 0 or (x - y) % 4 == 0,
    "tile04-sparse": lambda x, y: x % 4 == 0 and y % 4 == 0,
    "tile05-stripes": lambda x, y: y % 4 < 2,
    "tile06-checks": lambda x, y: (x // 4 + y // 4) % 2 == 0,
}

if __name__ == "__main__":
    os.makedirs(FOLDER, exist_ok=True)
    for name, shape in PENS.items():
        write_bmp(os.path.join(FOLDER, name + ".bmp"), PEN, shape)
    for name, shape in TILES.items():
        write_bmp(os.path.join(FOLDER, name + ".bmp"), TILE, shape)
