#!/usr/bin/env python3
"""Writes the pictures the reader checks save into the folder given: a
colour one, one of 16 colours, a grey one, a black-and-white one, a single
pixel, a single row, and a palette PNG that uses few of its 256 entries.

The larger ones have an odd or a 2-mod-4 width, so saved rows end in
padding, and hold black and full white, where a colormap one level off
shows."""
import os
import sys


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus"))
import pictures  # noqa: E402
from pictures import write_pnm  # noqa: E402


def colour(width=38, height=21):
    data = []
    for y in range(height):
        for x in range(width):
            data += [x * 255 // (width - 1), y * 255 // (height - 1), (x * 29 + y * 53) % 256]
    return width, height, data


# Black, white, the primaries and their mixtures, and a few in between.
PALETTE16 = [
    (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
    (0, 255, 255), (255, 0, 255), (128, 128, 128), (192, 64, 32), (32, 96, 160), (250, 200, 1),
    (17, 34, 51), (200, 150, 250), (64, 255, 128), (1, 2, 254),
]


def palette16(width=37, height=19):
    data = []
    for y in range(height):
        for x in range(width):
            data += PALETTE16[(x // 3 + y * 5) % 16]
    return width, height, data


def grey(width=40, height=17):
    # Every level from 0 to 255 appears.
    return width, height, [(x * 7 + y * 40) % 256 for y in range(height) for x in range(width)]


def bilevel(width=37, height=15):
    rows = []
    for y in range(height):
        bits = [1 if (x // 2 + y) % 3 == 0 or x == y else 0 for x in range(width)]
        row = bytearray((width + 7) // 8)
        for x, bit in enumerate(bits):
            if bit:
                row[x // 8] |= 0x80 >> (x % 8)  # 1 is black in PBM
        rows += row
    return width, height, rows


def dot():
    return 1, 1, [200, 100, 50]


def row(width=33):
    return width, 1, [c for x in range(width) for c in (x * 255 // (width - 1), 255 - x * 7, (x * 91) % 256)]


def write_png(path, width, height, bit_depth, colour_type, rows, palette=b""):
    pictures.write_png(path, width, height, bit_depth, colour_type, rows, palette)


def indexed(width=9, height=4):
    """A 256-entry palette of which only entries 3, 77, 200 and 255 are used:
    the host keeps the picture's own palette where the depth holds its
    indexes, unused entries and all."""
    palette = bytes((i * 37 + k * 101) % 256 for i in range(256) for k in range(3))
    palette = palette[:255 * 3] + b"\xff\xff\xff"
    used = [3, 77, 200, 255]
    rows = [[used[(x + 2 * y) % 4] for x in range(width)] for y in range(height)]
    return width, height, rows, palette


def main():
    folder = sys.argv[1]
    w, h, d = colour()
    write_pnm(os.path.join(folder, "colour.ppm"), "P6", w, h, 255, d)
    w, h, d = palette16()
    write_pnm(os.path.join(folder, "palette16.ppm"), "P6", w, h, 255, d)
    w, h, d = grey()
    write_pnm(os.path.join(folder, "grey.pgm"), "P5", w, h, 255, d)
    w, h, d = bilevel()
    write_pnm(os.path.join(folder, "bilevel.pbm"), "P4", w, h, 0, d)
    w, h, d = dot()
    write_pnm(os.path.join(folder, "dot.ppm"), "P6", w, h, 255, d)
    w, h, d = row()
    write_pnm(os.path.join(folder, "row.ppm"), "P6", w, h, 255, d)
    w, h, rows, palette = indexed()
    write_png(os.path.join(folder, "indexed.png"), w, h, 8, 3, rows, palette)


if __name__ == "__main__":
    main()
