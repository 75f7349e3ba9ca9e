"""Writing XWD files for the scripts: X11 and X10 headers by field name,
colormaps in either byte order, and pixel rows of the three X11 formats from
pixel values.

    import xwdfile as xwd
    data = xwd.zpixmap_rows(values, bits_per_pixel=16, bytes_per_line=28, byte_order=xwd.MSB)
    head = xwd.x11_header(pixmap_format=xwd.Z_PIXMAP, pixmap_depth=16, pixmap_width=13, ...)
    open("f.xwd", "wb").write(head + xwd.x11_colormap(colours) + data)

Every header field is big-endian, whatever byte_order says; only pixels and,
in some writers' files, colormap entries follow byte_order. A pixel row is
encoded as X11 defines a scanline: bits_per_pixel-bit pixels (ZPixmap) or
one bit a pixel (XY formats, one plane at a time) packed into bitmap_unit-bit
integers stored in byte_order; within a unit, pixel 0 sits in the most
significant bits for MSBFirst bit order (ZPixmap: byte order) and in the
least significant for LSBFirst. A trailing unit cut short by a narrower pad
is an integer of its own bytes.
"""
import struct

LSB, MSB = 0, 1
XY_BITMAP, XY_PIXMAP, Z_PIXMAP = 0, 1, 2
STATIC_GRAY, GRAY_SCALE, STATIC_COLOR, PSEUDO_COLOR, TRUE_COLOR, DIRECT_COLOR = range(6)

X11_FIELDS = ("header_size", "file_version", "pixmap_format", "pixmap_depth", "pixmap_width",
              "pixmap_height", "xoffset", "byte_order", "bitmap_unit", "bitmap_bit_order",
              "bitmap_pad", "bits_per_pixel", "bytes_per_line", "visual_class", "red_mask",
              "green_mask", "blue_mask", "bits_per_rgb", "colormap_entries", "ncolors",
              "window_width", "window_height", "window_x", "window_y", "window_bdrwidth")
X11_HEADER_BYTES = 100
X10_HEADER_BYTES = 40


def x11_header(name=b"", **fields):
    """The header of an X11 file: fields by name (unnamed ones 0; header_size
    defaults to 100 plus the window name and its NUL). header_size beyond
    that is filled with zero bytes. Values wrap to 32 bits, so hostile ones
    can be given as they would be read."""
    unknown = set(fields) - set(X11_FIELDS)
    if unknown:
        raise ValueError("no such X11 header field: %s" % ", ".join(sorted(unknown)))
    name_bytes = name + b"\0" if name else b""
    values = dict.fromkeys(X11_FIELDS, 0)
    values.update(file_version=7, header_size=X11_HEADER_BYTES + len(name_bytes))
    values.update(fields)
    head = struct.pack(">25I", *(values[f] & 0xFFFFFFFF for f in X11_FIELDS)) + name_bytes
    return head + bytes(max(0, values["header_size"] - len(head)))


def x10_header(display_type, display_planes, pixmap_format, pixmap_width, pixmap_height,
               window_ncolors=0, header_size=X10_HEADER_BYTES, window_width=None,
               window_height=None, window_x=0, window_y=0, window_bdrwidth=0):
    """The 40-byte header of an X10 file (the window's size defaults to the
    pixmap's), zero-filled to header_size."""
    head = struct.pack(">7i6h", header_size, 6, display_type, display_planes, pixmap_format,
                       pixmap_width, pixmap_height,
                       pixmap_width if window_width is None else window_width,
                       pixmap_height if window_height is None else window_height,
                       window_x, window_y, window_bdrwidth, window_ncolors)
    return head + bytes(max(0, header_size - len(head)))


def x11_colormap(entries, order=">"):
    """X11 colormap entries, 12 bytes each: `entries` holds (pixel, red,
    green, blue, flags) with 16-bit components; order ">" big-endian (what
    real writers store) or "<" little-endian."""
    return b"".join(struct.pack(order + "IHHHBB", p, r, g, b, flags, 0) for p, r, g, b, flags in entries)


def x10_colormap(entries):
    """X10 colormap entries, 8 big-endian bytes each: (pixel, red, green, blue)."""
    return b"".join(struct.pack(">4H", *e) for e in entries)


def rgb_entries(colours, component=lambda c: c << 8 | c, flags=7):
    """Colormap entries 0, 1, ... for 8-bit (r, g, b) colours; `component`
    makes each 16-bit component from its 8 bits."""
    return [(i, component(r), component(g), component(b), flags) for i, (r, g, b) in enumerate(colours)]


def padded_bytes(bits, pad):
    """Bytes of a row of `bits` bits rounded up to a multiple of `pad` bits."""
    return (bits + pad - 1) // pad * pad // 8


def _pack_units(fields, field_bits, bytes_per_line, unit, byte_order, first_high):
    """Packs field_bits-wide fields into unit-bit integers, first field in the
    high bits when first_high, the row zero-filled to bytes_per_line; a
    trailing partial unit is an integer of its own bytes."""
    per_unit = unit // field_bits
    fields = list(fields) + [0] * (bytes_per_line * 8 // field_bits - len(fields))
    out = bytearray()
    for start in range(0, len(fields), per_unit):
        chunk = fields[start:start + per_unit]
        n = len(chunk)
        value = 0
        for j, v in enumerate(chunk):
            value |= v << (field_bits * ((n - 1 - j) if first_high else j))
        out += value.to_bytes(n * field_bits // 8, "big" if byte_order == MSB else "little")
    return bytes(out[:bytes_per_line])


def bit_row(bits, bytes_per_line, unit, byte_order, bit_order):
    """One XY row (a plane row or an XYBitmap row) of 0/1 values."""
    return _pack_units(bits, 1, bytes_per_line, unit, byte_order, bit_order == MSB)


def zpixmap_row(values, bits_per_pixel, bytes_per_line, byte_order):
    """One ZPixmap row. Pixels below 8 bits fill bytes from the high end for
    MSBFirst byte order and from the low end for LSBFirst; wider ones are
    integers of bits_per_pixel / 8 bytes in byte_order."""
    if bits_per_pixel < 8:
        return _pack_units(values, bits_per_pixel, bytes_per_line, 8, byte_order, byte_order == MSB)
    size = bits_per_pixel // 8
    raw = b"".join(v.to_bytes(size, "big" if byte_order == MSB else "little") for v in values)
    return raw + bytes(bytes_per_line - len(raw))


def zpixmap_rows(rows, bits_per_pixel, bytes_per_line, byte_order):
    return b"".join(zpixmap_row(r, bits_per_pixel, bytes_per_line, byte_order) for r in rows)


def xypixmap_rows(rows, depth, bytes_per_line, unit, byte_order, bit_order):
    """The planes of an XYPixmap, most significant plane first, each all rows."""
    return b"".join(bit_row([(v >> plane) & 1 for v in row], bytes_per_line, unit, byte_order, bit_order)
                    for plane in reversed(range(depth)) for row in rows)


def xybitmap_rows(rows, bytes_per_line, unit, byte_order, bit_order):
    """An XYBitmap: bit 0 of each value."""
    return xypixmap_rows(rows, 1, bytes_per_line, unit, byte_order, bit_order)
