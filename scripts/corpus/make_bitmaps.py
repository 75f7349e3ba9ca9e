#!/usr/bin/env python3
"""Writes crafted X11 XWD files, each with the PPM of the pixels it holds
(known by construction), into OUTDIR.

Bit rows: the four byte_order / bitmap_bit_order combinations, bitmap units
of 8, 16 and 32 bits, pads narrower and wider than the unit, widths that are
not a multiple of 32, in all three pixmap formats (and 4-bit planes). They
are encoded from X11's definition of a scanline: a run of bitmap_unit-bit
integers stored in byte_order, pixel 0 of a unit in its most significant bit
for MSBFirst bit order and in its least significant bit for LSBFirst; a
trailing unit cut short by a narrower pad is an integer of its own bytes.

ZPixmaps of 4, 16, 24 and 32-bit pixels in both byte orders, under the
opposite bit order (which plays no part in them): 4-bit pixels leftmost in
the high nibble for MSBFirst and the low nibble for LSBFirst, wider pixels
stored as integers in byte_order. Their colormaps are big-endian, as real
writers store them, except one LSBFirst file's, stored little-endian.

Usage: make_bitmaps.py OUTDIR
"""
import os
import struct
import sys

LSB, MSB = 0, 1
XY_BITMAP, XY_PIXMAP, Z_PIXMAP = 0, 1, 2
HEIGHT = 5

# Colours of the colormaps: index -> (r, g, b), 8 bits each, all distinct so
# a misplaced index shows.
PALETTE = [(0x10, 0x20, 0x30), (0xF0, 0xE0, 0xD0), (0xC0, 0x10, 0x10), (0x10, 0xC0, 0x10),
           (0x10, 0x10, 0xC0), (0xC0, 0xC0, 0x10), (0x10, 0xC0, 0xC0), (0x80, 0x40, 0xA0),
           (0x40, 0x80, 0x20), (0xA0, 0x60, 0x00), (0x00, 0x60, 0xA0), (0x60, 0x00, 0x60),
           (0xFF, 0x80, 0x80), (0x80, 0xFF, 0x80), (0x80, 0x80, 0xFF), (0x30, 0x30, 0x30)]
# An XYBitmap carries no colours of its own: 0 is black, 1 white.
BITMAP_COLOURS = [(0, 0, 0), (0xFF, 0xFF, 0xFF)]


def pixel_value(x, y, depth):
    """A fixed pattern that varies along rows and between rows."""
    v = (x * 2654435761 + y * 40503 + (x * y) * 97) >> 7
    return v % (1 << depth)


def encode_chunk(bits, byte_order, bit_order):
    """One unit (or trailing partial unit) of pixels as stored bytes."""
    n = len(bits)
    value = 0
    for j, bit in enumerate(bits):
        if bit:
            value |= 1 << ((n - 1 - j) if bit_order == MSB else j)
    return value.to_bytes(n // 8, "big" if byte_order == MSB else "little")


def encode_bit_row(bits, bytes_per_line, unit, byte_order, bit_order):
    bits = bits + [0] * (bytes_per_line * 8 - len(bits))
    out = b""
    step = unit
    for start in range(0, len(bits), step):
        out += encode_chunk(bits[start:start + step], byte_order, bit_order)
    return out


def row_bytes(width, pad):
    return (width + pad - 1) // pad * pad // 8


def header(fmt, depth, width, height, byte_order, unit, bit_order, pad, bpl, ncolors):
    bpp = 1 if fmt != Z_PIXMAP else depth
    fields = [100, 7, fmt, depth, width, height, 0, byte_order, unit, bit_order, pad, bpp, bpl,
              3 if ncolors else 0, 0, 0, 0, 8, ncolors, ncolors, width, height, 0, 0, 0]
    return struct.pack(">25I", *fields)


def component(c):
    """A 16-bit colour component whose high byte is c and whose low byte
    differs from it, so reading it in the wrong byte order shows."""
    return c << 8 | (c ^ 0xA5)


def colormap(count, order=">"):
    out = b""
    for i in range(count):
        r, g, b = PALETTE[i]
        out += struct.pack(order + "IHHHBB", i, component(r), component(g), component(b), 7, 0)
    return out


def write_case(outdir, name, fmt, depth, width, byte_order, unit, bit_order, pad):
    bpl = row_bytes(width, pad)
    values = [[pixel_value(x, y, depth) for x in range(width)] for y in range(HEIGHT)]
    ncolors = 0 if fmt == XY_BITMAP else 1 << depth
    data = b""
    # XYPixmap planes go most significant first; other formats have one plane.
    for plane in reversed(range(depth)):
        for y in range(HEIGHT):
            bits = [(values[y][x] >> plane) & 1 for x in range(width)]
            data += encode_bit_row(bits, bpl, unit, byte_order, bit_order)
    with open(os.path.join(outdir, name + ".xwd"), "wb") as f:
        f.write(header(fmt, depth, width, HEIGHT, byte_order, unit, bit_order, pad, bpl, ncolors))
        f.write(colormap(ncolors))
        f.write(data)
    colours = BITMAP_COLOURS if fmt == XY_BITMAP else PALETTE
    with open(os.path.join(outdir, name + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, HEIGHT))
        for row in values:
            f.write(b"".join(bytes(colours[v]) for v in row))


def widen(value, bits):
    """A colour field of `bits` bits as 8 bits, its bits repeated."""
    out, shift = 0, 8 - bits
    while shift > -bits:
        out |= value << shift if shift >= 0 else value >> -shift
        shift -= bits
    return out & 0xFF


# Deep layouts: bits_per_pixel, depth, red, green and blue masks.
DEEP = {16: (16, 16, 0xF800, 0x07E0, 0x001F), 24: (24, 24, 0xFF0000, 0xFF00, 0xFF),
        32: (32, 24, 0xFF0000, 0xFF00, 0xFF)}


def mask_rgb(pixel, masks):
    rgb = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        rgb.append(widen((pixel & mask) >> shift, bin(mask).count("1")))
    return tuple(rgb)


def write_zpixmap(outdir, name, bpp, width, byte_order, colormap_order=">"):
    """A ZPixmap of 4-bit indexes or deep pixels, bit order opposite."""
    bit_order = MSB if byte_order == LSB else LSB
    pad = 32
    bpl = row_bytes(width * bpp, pad)
    if bpp == 4:
        depth, ncolors = 4, 16
        values = [[pixel_value(x, y, 4) for x in range(width)] for y in range(HEIGHT)]
        colours = [[PALETTE[v] for v in row] for row in values]
    else:
        _, depth, *masks = DEEP[bpp]
        ncolors = 0
        values = [[pixel_value(x, y, depth) for x in range(width)] for y in range(HEIGHT)]
        colours = [[mask_rgb(v, masks) for v in row] for row in values]
    data = b""
    for row in values:
        if bpp == 4:
            pairs = [row[i:i + 2] + [0] * (2 - len(row[i:i + 2])) for i in range(0, width, 2)]
            first_high = byte_order == MSB
            raw = bytes((a << 4 | b) if first_high else (b << 4 | a) for a, b in pairs)
        else:
            raw = b"".join(v.to_bytes(bpp // 8, "big" if byte_order == MSB else "little") for v in row)
        data += raw + bytes(bpl - len(raw))
    fields = [100, 7, Z_PIXMAP, depth, width, HEIGHT, 0, byte_order, 32, bit_order, pad, bpp, bpl,
              3 if bpp == 4 else 4, 0, 0, 0, 8, ncolors, ncolors, width, HEIGHT, 0, 0, 0]
    if bpp != 4:
        fields[14:17] = DEEP[bpp][2:]
    with open(os.path.join(outdir, name + ".xwd"), "wb") as f:
        f.write(struct.pack(">25I", *fields))
        f.write(colormap(ncolors, colormap_order))
        f.write(data)
    with open(os.path.join(outdir, name + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, HEIGHT))
        for row in colours:
            f.write(b"".join(bytes(c) for c in row))


def zpixmap_cases():
    for bpp in (4, 16, 24, 32):
        for byte_order, tag in ((LSB, "l"), (MSB, "m")):
            yield "crafted-zpixmap%d-b%s" % (bpp, tag), bpp, 13, byte_order, ">"
    yield "crafted-zpixmap4-bl-lecolormap", 4, 13, LSB, "<"


def cases():
    order_names = {LSB: "l", MSB: "m"}
    formats = {XY_BITMAP: ("xybitmap", 1), Z_PIXMAP: ("zpixmap", 1), XY_PIXMAP: ("xypixmap", 1)}
    for fmt, (label, depth) in formats.items():
        for byte_order in (LSB, MSB):
            for bit_order in (LSB, MSB):
                for unit in (8, 16, 32):
                    name = "crafted-%s-b%s%s-u%d" % (label, order_names[byte_order],
                                                     order_names[bit_order], unit)
                    yield name, fmt, depth, 53, byte_order, unit, bit_order, unit
    # Pads narrower than the unit leave a partial unit at the end of each row
    # (53 pixels at pad 8 are 7 bytes: units of 4 + 3, or 2 + 2 + 2 + 1; 45
    # pixels at pad 16 are 6 bytes: 4 + 2); a pad wider than the unit is valid.
    for byte_order, bit_order in ((LSB, MSB), (MSB, LSB), (MSB, MSB)):
        tag = order_names[byte_order] + order_names[bit_order]
        yield "crafted-xybitmap-b%s-u32-p8" % tag, XY_BITMAP, 1, 53, byte_order, 32, bit_order, 8
        yield "crafted-xybitmap-b%s-u16-p8" % tag, XY_BITMAP, 1, 53, byte_order, 16, bit_order, 8
        yield "crafted-xybitmap-b%s-u32-p16" % tag, XY_BITMAP, 1, 45, byte_order, 32, bit_order, 16
        yield "crafted-zpixmap-b%s-u32-p8" % tag, Z_PIXMAP, 1, 53, byte_order, 32, bit_order, 8
    yield "crafted-xybitmap-bml-u8-p32", XY_BITMAP, 1, 53, MSB, 8, LSB, 32
    # Planes of a 4-bit XYPixmap, one per order combination and unit.
    for byte_order in (LSB, MSB):
        for bit_order in (LSB, MSB):
            for unit in (16, 32):
                name = "crafted-xypixmap4-b%s%s-u%d" % (order_names[byte_order],
                                                        order_names[bit_order], unit)
                yield name, XY_PIXMAP, 4, 45, byte_order, unit, bit_order, 32


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for case in cases():
        write_case(outdir, *case)
    for case in zpixmap_cases():
        write_zpixmap(outdir, *case)


if __name__ == "__main__":
    main()
