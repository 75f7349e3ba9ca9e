"""Writing test pictures for the scripts: PNG files of any kind, PNM files,
and (through xwdfile) X11 ZPixmap XWD files, each from rows of bytes.

    import pictures
    pictures.write_png("a.png", 2, 1, 8, 2, [b"\\xff\\0\\0\\0\\xff\\0"])
    pictures.write_pnm("a.ppm", "P6", 2, 1, 255, b"\\xff\\0\\0\\0\\xff\\0")

PNG rows are given without their filter byte and written with filter 0
(none), through one zlib stream, so a tall picture of a repeated row costs
little to describe or to hold. From the command line:

    python3 pictures.py png FILE WIDTH HEIGHT BIT-DEPTH COLOUR-TYPE ROW-HEX [ROWS-WRITTEN [LEVEL]]
    python3 pictures.py xwd FILE WIDTH HEIGHT DEPTH BITS-PER-PIXEL PATTERN-HEX [ROWS-WRITTEN]
    python3 pictures.py ppm FILE WIDTH HEIGHT PIXEL-BYTES-HEX

each row the given bytes (repeated to fill an XWD row); ROWS-WRITTEN below
HEIGHT makes a file that ends early (0 rows: a PNG without IDAT).
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, data):
    """One PNG chunk: length, type, data and CRC."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, bit_depth, colour_type, rows, palette=b"", level=6):
    """A whole PNG file; `rows` an iterable of row bytes (no filter byte), no
    IDAT chunk when it gives none."""
    z = zlib.compressobj(level)
    parts, any_rows = [], False
    for row in rows:
        any_rows = True
        parts.append(z.compress(b"\0" + bytes(row)))
    head = PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0))
    if palette:
        head += png_chunk(b"PLTE", bytes(palette))
    idat = png_chunk(b"IDAT", b"".join(parts) + z.flush()) if any_rows else b""
    return head + idat + png_chunk(b"IEND", b"")


def write_png(path, width, height, bit_depth, colour_type, rows, palette=b"", level=6):
    with open(path, "wb") as out:
        out.write(png_bytes(width, height, bit_depth, colour_type, rows, palette, level))


def pnm_bytes(magic, width, height, maxval, payload):
    """A PNM file: P1-P6 header (no maxval for P1 and P4) and its samples."""
    header = f"{magic}\n{width} {height}\n" + (f"{maxval}\n" if maxval else "")
    return header.encode("ascii") + bytes(payload)


def write_pnm(path, magic, width, height, maxval, payload):
    with open(path, "wb") as out:
        out.write(pnm_bytes(magic, width, height, maxval, payload))


def write_xwd(path, width, height, depth, bpp, pattern, rows):
    """An X11 ZPixmap file (a colormap of 2^depth entries below depth 9, the
    standard 8-8-8 masks above), each of its `rows` rows `pattern` repeated."""
    import xwdfile as x
    line = (width * bpp + 31) // 32 * 4
    ncolors = 2 ** depth if depth <= 8 else 0
    masks = dict(red_mask=0xFF0000, green_mask=0xFF00, blue_mask=0xFF) if depth > 8 else {}
    header = x.x11_header(name=b"xwd", header_size=108, pixmap_format=x.Z_PIXMAP, pixmap_depth=depth,
                          pixmap_width=width, pixmap_height=height, bitmap_unit=32, bitmap_pad=32,
                          bits_per_pixel=bpp, bytes_per_line=line, visual_class=3 if depth <= 8 else 4,
                          bits_per_rgb=8, colormap_entries=2 ** min(depth, 8), ncolors=ncolors,
                          window_width=width, window_height=height, **masks)
    colours = x.x11_colormap((i, i * 257, (255 - i) * 257, (i * 7 % 256) * 257, 7) for i in range(ncolors))
    body = (pattern * (line // len(pattern) + 1))[:line]
    with open(path, "wb") as f:
        f.write(header + colours)
        for _ in range(rows):
            f.write(body)


def main(argv):
    kind, path = argv[1], argv[2]
    numbers = [int(a) for a in argv[3:5]]
    if kind == "ppm":
        write_pnm(path, "P6", numbers[0], numbers[1], 255, bytes.fromhex(argv[5]))
        return
    depth, fourth = int(argv[5]), int(argv[6])
    pattern = bytes.fromhex(argv[7])
    rows = int(argv[8]) if len(argv) > 8 else numbers[1]
    if kind == "png":
        level = int(argv[9]) if len(argv) > 9 else 6
        write_png(path, numbers[0], numbers[1], depth, fourth, (pattern for _ in range(rows)), level=level)
    else:
        write_xwd(path, numbers[0], numbers[1], depth, fourth, pattern, rows)


if __name__ == "__main__":
    main(sys.argv)
