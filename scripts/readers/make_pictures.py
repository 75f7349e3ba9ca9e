#!/usr/bin/env python3
"""Writes the four pictures the reader checks save: a colour one, one of
16 colours, a grey one and a black-and-white one, into the folder given.

Each has an odd or a 2-mod-4 width, so saved rows end in padding, and holds
black and full white, where a colormap one level off shows."""
import os
import sys


def write_pnm(path, magic, width, height, maxval, payload):
    header = f"{magic}\n{width} {height}\n" + (f"{maxval}\n" if maxval else "")
    with open(path, "wb") as out:
        out.write(header.encode("ascii") + bytes(payload))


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


if __name__ == "__main__":
    main()
