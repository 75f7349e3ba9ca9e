#!/usr/bin/env python3
"""Writes crafted X11 XWD files into OUTDIR, each with the PPM of the colours
a host is shown (known by construction from the pixels it was built from),
or with FILE.expect holding the status a load must end with.

Bit rows: the four byte_order / bitmap_bit_order combinations, bitmap units
of 8, 16 and 32 bits, pads narrower and wider than the unit, widths that are
not a multiple of 32, in all three pixmap formats (and 4-bit planes).

ZPixmaps of 2, 4, 16, 24 and 32-bit pixels in both byte orders, under the
opposite bit order (which plays no part in them). Their colormaps are
big-endian, as real writers store them, except one LSBFirst file's, stored
little-endian.

Pixels described by their header: channel masks in other places than the
usual ones (blue in the low bits, 16, 24 and 32-bit pixels), depth 12 in
16-bit pixels and depth 30 in 32-bit pixels, all-zero masks (the standard
layout) and masks past the stored pixel (the same), DirectColor pixels
that index the colormap per channel (at depth 30 all 1,024 entries), pixels
stored wider than the depth (the high bits hold junk the load must drop),
24-bit pixels in rows of exactly 4 bytes a pixel (widths 2 and 3), XYPixmaps
of depths 12, 15 and 24, XYBitmaps with a colormap whose entry 0 is white,
8-bit TrueColor and DirectColor pixels (3-3-2, as Xvfb's screens) whose
colours come from their masks.

Refused geometry (FILE.expect holds -9): ZPixmap bits_per_pixel 0, 7, 12 and
64, depths 0 and 33, depth 24 in 16-bit pixels, rows shorter than their pixels, rows longer than any
pixel size explains, and a 1x1 file claiming a 4 GiB row.

Colours: a host receives depths 9-16 as 5-6-5 pixels (5-5-5 at depth 15) and
depths 17-32 as 8 bits a channel; each channel is scaled to that width by bit
replication (narrower: its bits repeated from the top; wider: its top bits),
and the PPM holds those 5- and 6-bit channels widened to 8 bits the same way.

Usage: make_bitmaps.py OUTDIR
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import xwdfile as xwd  # noqa: E402
from xwdfile import LSB, MSB, XY_BITMAP, XY_PIXMAP, Z_PIXMAP  # noqa: E402

HEIGHT = 5
BAD_FORMAT = -9

# Colours of the colormaps: index -> (r, g, b), 8 bits each, all distinct so
# a misplaced index shows.
PALETTE = [(0x10, 0x20, 0x30), (0xF0, 0xE0, 0xD0), (0xC0, 0x10, 0x10), (0x10, 0xC0, 0x10),
           (0x10, 0x10, 0xC0), (0xC0, 0xC0, 0x10), (0x10, 0xC0, 0xC0), (0x80, 0x40, 0xA0),
           (0x40, 0x80, 0x20), (0xA0, 0x60, 0x00), (0x00, 0x60, 0xA0), (0x60, 0x00, 0x60),
           (0xFF, 0x80, 0x80), (0x80, 0xFF, 0x80), (0x80, 0x80, 0xFF), (0x30, 0x30, 0x30)]
# 256 distinct colours (blue alone tells them apart) for 8-bit indexes.
PALETTE256 = [((i * 37) & 0xFF, (i * 91 + 17) & 0xFF, 255 - i) for i in range(256)]
# An XYBitmap without colormap: 0 is black, 1 white.
BITMAP_COLOURS = [(0, 0, 0), (0xFF, 0xFF, 0xFF)]
ORDER_TAG = {LSB: "l", MSB: "m"}


def pixel_value(x, y, depth):
    """A fixed pattern that varies along rows and between rows."""
    v = (x * 2654435761 + y * 40503 + (x * y) * 97) >> 7
    return v % (1 << depth)


def pixel_rows(width, depth):
    return [[pixel_value(x, y, depth) for x in range(width)] for y in range(HEIGHT)]


def component(c):
    """A 16-bit colour component whose high byte is c and whose low byte
    differs from it, so reading it in the wrong byte order shows."""
    return c << 8 | (c ^ 0xA5)


def colormap(colours, order=">"):
    return xwd.x11_colormap(xwd.rgb_entries(colours, component), order)


def write_files(outdir, name, head, cmap, data, colour_rows):
    """FILE.xwd, and FILE.ppm of colour_rows ((r, g, b) rows)."""
    with open(os.path.join(outdir, name + ".xwd"), "wb") as f:
        f.write(head + cmap + data)
    with open(os.path.join(outdir, name + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(colour_rows[0]), len(colour_rows)))
        for row in colour_rows:
            f.write(b"".join(bytes(c) for c in row))


def write_refused(outdir, name, head, data, status=BAD_FORMAT):
    with open(os.path.join(outdir, name + ".xwd"), "wb") as f:
        f.write(head + data)
    with open(os.path.join(outdir, name + ".expect"), "w") as f:
        f.write("%d\n" % status)


# ---- Bit rows ---------------------------------------------------------------

def write_bit_case(outdir, name, fmt, depth, width, byte_order, unit, bit_order, pad):
    bpl = xwd.padded_bytes(width, pad)
    values = pixel_rows(width, depth)
    ncolors = 0 if fmt == XY_BITMAP else 1 << depth
    head = xwd.x11_header(pixmap_format=fmt, pixmap_depth=depth, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=unit, bitmap_bit_order=bit_order,
                          bitmap_pad=pad, bits_per_pixel=1 if fmt != Z_PIXMAP else depth,
                          bytes_per_line=bpl, visual_class=xwd.PSEUDO_COLOR if ncolors else xwd.STATIC_GRAY,
                          bits_per_rgb=8, colormap_entries=ncolors, ncolors=ncolors, window_width=width,
                          window_height=HEIGHT)
    # XYPixmap planes go most significant first; other formats have one plane.
    data = xwd.xypixmap_rows(values, depth, bpl, unit, byte_order, bit_order)
    colours = BITMAP_COLOURS if fmt == XY_BITMAP else PALETTE
    write_files(outdir, name, head, colormap(PALETTE[:ncolors]), data,
                [[colours[v] for v in row] for row in values])


def bit_cases():
    formats = {XY_BITMAP: "xybitmap", Z_PIXMAP: "zpixmap", XY_PIXMAP: "xypixmap"}
    for fmt, label in formats.items():
        for byte_order in (LSB, MSB):
            for bit_order in (LSB, MSB):
                for unit in (8, 16, 32):
                    name = "crafted-%s-b%s%s-u%d" % (label, ORDER_TAG[byte_order], ORDER_TAG[bit_order], unit)
                    yield name, fmt, 1, 53, byte_order, unit, bit_order, unit
    # Pads narrower than the unit leave a partial unit at the end of each row
    # (53 pixels at pad 8 are 7 bytes: units of 4 + 3, or 2 + 2 + 2 + 1; 45
    # pixels at pad 16 are 6 bytes: 4 + 2); a pad wider than the unit is valid.
    for byte_order, bit_order in ((LSB, MSB), (MSB, LSB), (MSB, MSB)):
        tag = ORDER_TAG[byte_order] + ORDER_TAG[bit_order]
        yield "crafted-xybitmap-b%s-u32-p8" % tag, XY_BITMAP, 1, 53, byte_order, 32, bit_order, 8
        yield "crafted-xybitmap-b%s-u16-p8" % tag, XY_BITMAP, 1, 53, byte_order, 16, bit_order, 8
        yield "crafted-xybitmap-b%s-u32-p16" % tag, XY_BITMAP, 1, 45, byte_order, 32, bit_order, 16
        yield "crafted-zpixmap-b%s-u32-p8" % tag, Z_PIXMAP, 1, 53, byte_order, 32, bit_order, 8
    yield "crafted-xybitmap-bml-u8-p32", XY_BITMAP, 1, 53, MSB, 8, LSB, 32
    # Planes of a 4-bit XYPixmap, one per order combination and unit.
    for byte_order in (LSB, MSB):
        for bit_order in (LSB, MSB):
            for unit in (16, 32):
                name = "crafted-xypixmap4-b%s%s-u%d" % (ORDER_TAG[byte_order], ORDER_TAG[bit_order], unit)
                yield name, XY_PIXMAP, 4, 45, byte_order, unit, bit_order, 32


def write_whitefirst_xybitmap(outdir, name, colours, byte_order):
    """An XYBitmap with a 2-entry colormap: its bits index the colormap."""
    width, unit = 29, 32
    bpl = xwd.padded_bytes(width, 32)
    values = pixel_rows(width, 1)
    head = xwd.x11_header(pixmap_format=XY_BITMAP, pixmap_depth=1, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=unit, bitmap_bit_order=byte_order, bitmap_pad=32,
                          bits_per_pixel=1, bytes_per_line=bpl, visual_class=xwd.STATIC_GRAY, bits_per_rgb=8,
                          colormap_entries=2, ncolors=2, window_width=width, window_height=HEIGHT)
    data = xwd.xybitmap_rows(values, bpl, unit, byte_order, byte_order)
    write_files(outdir, name, head, colormap(colours), data, [[colours[v] for v in row] for row in values])


# ---- Colour channels ----------------------------------------------------------

def scale_bits(value, n, m):
    """An n-bit channel as m bits by bit replication: its top m bits when
    n >= m, else its bits repeated from the top until m are filled."""
    if n >= m:
        return value >> (n - m)
    out, filled = 0, 0
    while filled < m:
        out = out << n | value
        filled += n
    return out >> (filled - m)


def delivered_widths(depth):
    """Channel widths of the rows a host receives for a deep image."""
    if depth <= 16:
        return (5, 5, 5) if depth == 15 else (5, 6, 5)
    return (8, 8, 8)


def standard_masks(depth):
    """What all-zero masks stand for."""
    if depth <= 16:
        return (0x7C00, 0x3E0, 0x1F) if depth == 15 else (0xF800, 0x7E0, 0x1F)
    return (0xFF0000, 0xFF00, 0xFF)


def mask_shift_bits(mask):
    shift = (mask & -mask).bit_length() - 1
    return shift, bin(mask).count("1")


def shown_colour(pixel, depth, masks, cmap_colours=None):
    """The 8-bit colour a host shows for a deep pixel: each channel cut out by
    its mask (through the colormap for DirectColor), scaled to the width the
    host receives, then widened to 8 bits."""
    if not any(masks):
        masks = standard_masks(depth)
    rgb = []
    for c, (mask, width) in enumerate(zip(masks, delivered_widths(depth))):
        shift, bits = mask_shift_bits(mask)
        value = (pixel & mask) >> shift
        if cmap_colours is not None:
            value, bits = cmap_colours[value][c], 8
        rgb.append(scale_bits(scale_bits(value, bits, width), width, 8))
    return tuple(rgb)


def junk(x, y, bits):
    """Bits for the unused high end of a stored pixel."""
    return (x * 0x9E3779B1 ^ y * 0x7F4A7C15) % (1 << bits) if bits else 0


def write_deep(outdir, name, bpp, depth, masks, byte_order, width=13, visual=xwd.TRUE_COLOR,
               cmap_colours=None, cmap_order=">", fmt=Z_PIXMAP, unit=32, junk_above=False, bytes_per_line=None,
               xy_bit_order=None):
    """A ZPixmap (or XYPixmap) of deep pixels under the given masks; with
    junk_above, stored ZPixmap pixels carry junk above `depth` bits. A
    ZPixmap's rows are padded to 32 bits unless bytes_per_line is given.
    XYPixmap plane rows take the byte order's bit order unless
    xy_bit_order is given."""
    bit_order = MSB if byte_order == LSB else LSB
    values = pixel_rows(width, depth)
    if fmt == Z_PIXMAP:
        bpl = bytes_per_line or xwd.padded_bytes(width * bpp, 32)
        spare = bpp - depth if junk_above else 0
        stored = [[v | junk(x, y, spare) << depth for x, v in enumerate(row)] for y, row in enumerate(values)]
        data = xwd.zpixmap_rows(stored, bpp, bpl, byte_order)
    else:
        bit_order = byte_order if xy_bit_order is None else xy_bit_order
        bpl = xwd.padded_bytes(width, 32)
        data = xwd.xypixmap_rows(values, depth, bpl, unit, byte_order, bit_order)
    ncolors = len(cmap_colours) if cmap_colours else 0
    head = xwd.x11_header(pixmap_format=fmt, pixmap_depth=depth, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=unit, bitmap_bit_order=bit_order, bitmap_pad=32,
                          bits_per_pixel=bpp if fmt == Z_PIXMAP else 1, bytes_per_line=bpl,
                          visual_class=visual, red_mask=masks[0],
                          green_mask=masks[1], blue_mask=masks[2], bits_per_rgb=8, colormap_entries=ncolors,
                          ncolors=ncolors, window_width=width, window_height=HEIGHT)
    cmap = colormap(cmap_colours, cmap_order) if cmap_colours else b""
    # Masks with bits past the stored pixel describe none of it: the pixels
    # are shown in their depth's standard layout.
    stored_bits = bpp if fmt == Z_PIXMAP else depth
    shown_masks = masks if (masks[0] | masks[1] | masks[2]) >> stored_bits == 0 else ZERO
    write_files(outdir, name, head, cmap, data,
                [[shown_colour(v, depth, shown_masks, cmap_colours) for v in row] for row in values])


def write_indexed_wide(outdir, name, bpp, depth, byte_order):
    """Palette indexes of `depth` bits in wider stored pixels (junk above)."""
    width = 13
    colours = PALETTE256 if depth == 8 else PALETTE[:1 << depth]
    values = pixel_rows(width, depth)
    stored = [[v | junk(x, y, bpp - depth) << depth for x, v in enumerate(row)] for y, row in enumerate(values)]
    bpl = xwd.padded_bytes(width * bpp, 32)
    head = xwd.x11_header(pixmap_format=Z_PIXMAP, pixmap_depth=depth, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=32, bitmap_bit_order=byte_order, bitmap_pad=32,
                          bits_per_pixel=bpp, bytes_per_line=bpl,
                          visual_class=xwd.STATIC_GRAY if depth == 1 else xwd.PSEUDO_COLOR, bits_per_rgb=8,
                          colormap_entries=len(colours), ncolors=len(colours), window_width=width,
                          window_height=HEIGHT)
    write_files(outdir, name, head, colormap(colours), xwd.zpixmap_rows(stored, bpp, bpl, byte_order),
                [[colours[v] for v in row] for row in values])


def write_zpixmap4(outdir, name, byte_order, cmap_order=">"):
    """4-bit indexes, leftmost in the high nibble for MSBFirst and the low
    nibble for LSBFirst."""
    width = 13
    bpl = xwd.padded_bytes(width * 4, 32)
    values = pixel_rows(width, 4)
    head = xwd.x11_header(pixmap_format=Z_PIXMAP, pixmap_depth=4, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=32, bitmap_bit_order=MSB if byte_order == LSB else LSB,
                          bitmap_pad=32, bits_per_pixel=4, bytes_per_line=bpl, visual_class=xwd.PSEUDO_COLOR,
                          bits_per_rgb=8, colormap_entries=16, ncolors=16, window_width=width,
                          window_height=HEIGHT)
    write_files(outdir, name, head, colormap(PALETTE, cmap_order), xwd.zpixmap_rows(values, 4, bpl, byte_order),
                [[PALETTE[v] for v in row] for row in values])


def write_zpixmap2(outdir, name, depth, byte_order):
    """2-bit pixels (netpbm's -pseudodepth 2), leftmost in the top bits of a
    byte for MSBFirst and in the low bits for LSBFirst; a host receives them
    as 4-bit indexes, or as 1-bit ones at depth 1."""
    width = 13
    bpl = xwd.padded_bytes(width * 2, 32)
    values = pixel_rows(width, depth)
    head = xwd.x11_header(pixmap_format=Z_PIXMAP, pixmap_depth=depth, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=8, bitmap_bit_order=byte_order, bitmap_pad=32,
                          bits_per_pixel=2, bytes_per_line=bpl, visual_class=xwd.PSEUDO_COLOR, bits_per_rgb=8,
                          colormap_entries=1 << depth, ncolors=1 << depth, window_width=width, window_height=HEIGHT)
    write_files(outdir, name, head, colormap(PALETTE[:1 << depth]), xwd.zpixmap_rows(values, 2, bpl, byte_order),
                [[PALETTE[v] for v in row] for row in values])


def directcolor_ramp(count):
    """A colormap far from identity: a square-root curve for red, a falling
    ramp for green, a stepped one for blue."""
    top = count - 1
    return [(round(255 * (i / top) ** 0.5), 255 - i * 255 // top, (i * 255 // top) & 0xE0) for i in range(count)]


RGB = (0xFF0000, 0xFF00, 0xFF)
BGR = (0xFF, 0xFF00, 0xFF0000)
RGB565 = (0xF800, 0x7E0, 0x1F)
BGR565 = (0x1F, 0x7E0, 0xF800)
RGB444 = (0xF00, 0xF0, 0xF)
RGB555 = (0x7C00, 0x3E0, 0x1F)
RGB101010 = (0x3FF00000, 0xFFC00, 0x3FF)
ZERO = (0, 0, 0)


def deep_cases():
    """name, bits_per_pixel, depth, masks, byte order, and extra settings."""
    for byte_order in (LSB, MSB):
        tag = ORDER_TAG[byte_order]
        # The standard layouts (zpixmap24 and zpixmap32 hold depth 24).
        yield "crafted-zpixmap16-b%s" % tag, 16, 16, RGB565, byte_order, {}
        yield "crafted-zpixmap24-b%s" % tag, 24, 24, RGB, byte_order, {}
        yield "crafted-zpixmap32-b%s" % tag, 32, 24, RGB, byte_order, {}
        yield "crafted-bgr16-b%s" % tag, 16, 16, BGR565, byte_order, {}
        yield "crafted-bgr24-b%s" % tag, 24, 24, BGR, byte_order, {}
        yield "crafted-bgr32-b%s" % tag, 32, 24, BGR, byte_order, {"junk_above": True}
        yield "crafted-depth12-b%s" % tag, 16, 12, RGB444, byte_order, {}
        yield "crafted-depth30-b%s" % tag, 32, 30, RGB101010, byte_order, {"junk_above": True}
        yield "crafted-depth16-bpp32-b%s" % tag, 32, 16, RGB565, byte_order, {"junk_above": True}
        # Rows of exactly 4 bytes a pixel, as 32-bit pixels would fill them.
        yield "crafted-zpixmap24-w2-b%s" % tag, 24, 24, RGB, byte_order, {"width": 2}
        yield "crafted-zpixmap24-w3-b%s" % tag, 24, 24, RGB, byte_order, {"width": 3}
    # The longest row a pixel size explains: 8 bytes beyond 4 a pixel (one
    # more is refused).
    yield "crafted-zpixmap32-bpl-longest", 32, 24, RGB, MSB, {"bytes_per_line": 4 * 13 + 8}
    # All-zero masks stand for the standard layout (this filter's own 16-bit
    # files carry them).
    yield "crafted-zeromask16-bl", 16, 16, ZERO, LSB, {}
    yield "crafted-zeromask15-bm", 16, 15, ZERO, MSB, {}
    yield "crafted-zeromask24-bm", 24, 24, ZERO, MSB, {}
    # Masks past the stored pixel (xwd -screen of a 32-bit window on a 15 or
    # 16-bit screen): the screen's pixels in their standard layout.
    yield "crafted-maskspast16-bl", 16, 16, RGB, LSB, {}
    yield "crafted-maskspast15-bm", 16, 15, RGB, MSB, {}
    # DirectColor: each channel indexes the colormap.
    yield "crafted-directcolor24-bm", 32, 24, RGB, MSB, {"visual": xwd.DIRECT_COLOR,
                                                         "cmap_colours": directcolor_ramp(256)}
    yield "crafted-directcolor16-bl", 16, 16, RGB565, LSB, {"visual": xwd.DIRECT_COLOR,
                                                            "cmap_colours": directcolor_ramp(64)}
    # 10-bit channels index all 1,024 entries of a depth-30 screen's map.
    for byte_order in (LSB, MSB):
        yield "crafted-directcolor30-b%s" % ORDER_TAG[byte_order], 32, 30, RGB101010, byte_order, {
            "visual": xwd.DIRECT_COLOR, "cmap_colours": directcolor_ramp(1024), "width": 61}
    # Planes of deep pixels.
    yield "crafted-xypixmap15-bm", 15, 15, RGB555, MSB, {"fmt": XY_PIXMAP}
    yield "crafted-xypixmap15-bl-u16", 15, 15, RGB555, LSB, {"fmt": XY_PIXMAP, "unit": 16}
    yield "crafted-xypixmap12-bm", 12, 12, RGB444, MSB, {"fmt": XY_PIXMAP}
    yield "crafted-xypixmap24-bgr-bm", 24, 24, BGR, MSB, {"fmt": XY_PIXMAP}
    # 32 planes, the top 8 no channel (a 32-bit window's -xy dump), in every
    # byte and bit order and unit: each byte of a pixel from its own planes.
    for byte_order in (LSB, MSB):
        for bit_order in (LSB, MSB):
            for unit in (8, 16, 32):
                name = "crafted-xypixmap32-b%s%s-u%d" % (ORDER_TAG[byte_order], ORDER_TAG[bit_order], unit)
                yield name, 32, 32, RGB, byte_order, {"fmt": XY_PIXMAP, "unit": unit, "width": 45,
                                                      "xy_bit_order": bit_order}


def write_masked_indexes(outdir, name, visual, byte_order, fmt=Z_PIXMAP):
    """An 8-bit TrueColor or DirectColor screen as Xvfb lays it out (3-3-2,
    red in the low bits) with the 8-entry colormap such a dump carries, one
    entry per channel value: the colours come from the masks (DirectColor:
    each channel value looked up in the colormap), never from the entries'
    order."""
    width, depth, masks = 13, 8, (0x07, 0x38, 0xC0)
    cmap_colours = directcolor_ramp(8)
    values = pixel_rows(width, depth)
    bpl = xwd.padded_bytes(width * (8 if fmt == Z_PIXMAP else 1), 32)
    if fmt == Z_PIXMAP:
        data = xwd.zpixmap_rows(values, 8, bpl, byte_order)
    else:
        data = xwd.xypixmap_rows(values, depth, bpl, 32, byte_order, byte_order)
    head = xwd.x11_header(pixmap_format=fmt, pixmap_depth=depth, pixmap_width=width, pixmap_height=HEIGHT,
                          byte_order=byte_order, bitmap_unit=32, bitmap_bit_order=byte_order, bitmap_pad=32,
                          bits_per_pixel=8 if fmt == Z_PIXMAP else 1, bytes_per_line=bpl, visual_class=visual,
                          red_mask=masks[0], green_mask=masks[1], blue_mask=masks[2], bits_per_rgb=8,
                          colormap_entries=8, ncolors=8, window_width=width, window_height=HEIGHT)

    def shown(pixel):
        rgb = []
        for c, mask in enumerate(masks):
            shift, bits = mask_shift_bits(mask)
            value = (pixel & mask) >> shift
            rgb.append(cmap_colours[value][c] if visual == xwd.DIRECT_COLOR else scale_bits(value, bits, 8))
        return tuple(rgb)

    write_files(outdir, name, head, colormap(cmap_colours), data, [[shown(v) for v in row] for row in values])


# ---- Refused geometry ---------------------------------------------------------

def refused_cases():
    """name, header fields over a valid 13x5 TrueColor ZPixmap, and the bytes
    of pixel data (enough for every row the header claims, where that is
    small)."""
    width = 13
    for bpp, depth in ((0, 8), (7, 4), (12, 12), (64, 24)):
        yield "crafted-refused-bpp%d" % bpp, {"bits_per_pixel": bpp, "pixmap_depth": depth,
                                              "bytes_per_line": xwd.padded_bytes(width * max(bpp, 8), 32)}
    # A depth wider than the stored pixel leaves no bits for some channels.
    yield "crafted-refused-depth24-bpp16", {"bits_per_pixel": 16, "bytes_per_line": xwd.padded_bytes(width * 16, 32)}
    yield "crafted-refused-depth0", {"pixmap_depth": 0}
    yield "crafted-refused-depth33", {"pixmap_depth": 33}
    yield "crafted-refused-bpl-short", {"bytes_per_line": 4 * width - 1}
    yield "crafted-refused-bpl-long", {"bytes_per_line": 4 * width + 9}
    yield "crafted-refused-bpl-long-xoffset", {"xoffset": 3, "bytes_per_line": 4 * (width + 3) + 9}
    yield "crafted-refused-xypixmap-bpl-short", {"pixmap_format": XY_PIXMAP, "bits_per_pixel": 1,
                                                 "bytes_per_line": 1}


def write_refused_cases(outdir):
    width = 13
    for name, fields in refused_cases():
        settings = dict(pixmap_format=Z_PIXMAP, pixmap_depth=24, pixmap_width=width, pixmap_height=HEIGHT,
                        byte_order=MSB, bitmap_unit=32, bitmap_bit_order=MSB, bitmap_pad=32, bits_per_pixel=32,
                        bytes_per_line=4 * width, visual_class=xwd.TRUE_COLOR, red_mask=RGB[0],
                        green_mask=RGB[1], blue_mask=RGB[2], bits_per_rgb=8, window_width=width,
                        window_height=HEIGHT)
        settings.update(fields)
        planes = settings["pixmap_depth"] if settings["pixmap_format"] == XY_PIXMAP else 1
        data = bytes((i * 37 + 11) & 0xFF for i in range(settings["bytes_per_line"] * HEIGHT * planes))
        write_refused(outdir, name, xwd.x11_header(**settings), data)
    # 108 bytes claiming a 1x1 image whose row is 4 GiB long.
    huge = xwd.x11_header(pixmap_format=Z_PIXMAP, pixmap_depth=24, pixmap_width=1, pixmap_height=1,
                          byte_order=MSB, bitmap_unit=32, bitmap_bit_order=MSB, bitmap_pad=32, bits_per_pixel=32,
                          bytes_per_line=0xFFFFFFF0, visual_class=xwd.TRUE_COLOR, red_mask=RGB[0],
                          green_mask=RGB[1], blue_mask=RGB[2], bits_per_rgb=8, window_width=1, window_height=1)
    write_refused(outdir, "crafted-refused-bpl-4gib", huge, bytes(8))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for case in bit_cases():
        write_bit_case(outdir, *case)
    for byte_order in (LSB, MSB):
        write_zpixmap4(outdir, "crafted-zpixmap4-b%s" % ORDER_TAG[byte_order], byte_order)
    write_zpixmap4(outdir, "crafted-zpixmap4-bl-lecolormap", LSB, "<")
    for byte_order in (LSB, MSB):
        write_zpixmap2(outdir, "crafted-zpixmap2-b%s" % ORDER_TAG[byte_order], 2, byte_order)
    write_zpixmap2(outdir, "crafted-depth1-bpp2-bl", 1, LSB)
    for name, bpp, depth, masks, byte_order, extra in deep_cases():
        write_deep(outdir, name, bpp, depth, masks, byte_order, **extra)
    # Indexes stored wider than the depth.
    write_indexed_wide(outdir, "crafted-depth1-bpp8", 8, 1, MSB)
    write_indexed_wide(outdir, "crafted-depth4-bpp8", 8, 4, LSB)
    for byte_order in (LSB, MSB):
        write_indexed_wide(outdir, "crafted-depth8-bpp16-b%s" % ORDER_TAG[byte_order], 16, 8, byte_order)
    # Colour visuals of 8 bits: indexes whose colours the masks give.
    write_masked_indexes(outdir, "crafted-truecolor8-bl", xwd.TRUE_COLOR, LSB)
    write_masked_indexes(outdir, "crafted-directcolor8-bm", xwd.DIRECT_COLOR, MSB)
    write_masked_indexes(outdir, "crafted-directcolor8-xy-bl", xwd.DIRECT_COLOR, LSB, XY_PIXMAP)
    write_whitefirst_xybitmap(outdir, "crafted-xybitmap-whitefirst-bm", [(0xFF, 0xFF, 0xFF), (0, 0, 0)], MSB)
    write_whitefirst_xybitmap(outdir, "crafted-xybitmap-whitefirst-bl", [(0xFF, 0xFF, 0xFF), (0x20, 0x40, 0x80)],
                              LSB)
    write_refused_cases(outdir)


if __name__ == "__main__":
    main()
