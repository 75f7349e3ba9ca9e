#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora into seeds/<target>/.

probe and load get the same files: small crafted XWD files of every variant
and format, a few broken headers, and the real files in ../samples (plus
ImageMagick and netpbm writes of a tiny picture when those tools are
installed). save gets request settings in the byte layout fuzz_save.cpp
reads. readers gets small PNG and PNM files of every kind xwdconv reads,
and the small XWD files.
Run from anywhere; the output is deterministic apart from the
writers' own files.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts", "corpus"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import xwdfile as xwd  # noqa: E402
SEEDS = os.path.join(HERE, "seeds")


def padded(bits):
    return xwd.padded_bytes(bits, 32)


def x11(width, height, depth, bpp, fmt=2, byte_order=1, bit_order=1, unit=32, pad=32, visual=3,
        ncolors=0, entries=b"", header_size=100, bpl=None, rows=None, masks=None):
    if bpl is None:
        bpl = padded(width * bpp) if fmt == 2 else padded(width)
    deep = depth > 8
    if masks is None:
        masks = (0xFF0000, 0xFF00, 0xFF) if deep else (0, 0, 0)
    head = xwd.x11_header(header_size=header_size, pixmap_format=fmt, pixmap_depth=depth, pixmap_width=width,
                          pixmap_height=height, byte_order=byte_order, bitmap_unit=unit,
                          bitmap_bit_order=bit_order, bitmap_pad=pad, bits_per_pixel=bpp, bytes_per_line=bpl,
                          visual_class=visual, red_mask=masks[0], green_mask=masks[1], blue_mask=masks[2],
                          bits_per_rgb=8,
                          colormap_entries=ncolors, ncolors=ncolors, window_width=width,
                          window_height=height)
    planes = depth if fmt == 1 else 1
    if rows is None:
        rows = bytes((i * 37 + 11) & 0xFF for i in range(bpl * height * planes))
    return head + entries + rows


def x11_entries(n, big_endian=True):
    colours = [((i * 40) & 0xFF, (i * 90) & 0xFF, (255 - i * 30) & 0xFF) for i in range(n)]
    return xwd.x11_colormap(xwd.rgb_entries(colours, lambda c: c << 8), ">" if big_endian else "<")


def x10(width, height, planes, fmt=1, display_type=3, ncolors=0, entries=b"", header_size=40):
    head = xwd.x10_header(display_type, planes, fmt, width, height, window_ncolors=ncolors,
                          header_size=header_size)
    if fmt == 1:
        size = padded(width * planes) * height
    else:
        size = padded(width) * height * planes
    return head + entries + bytes((i * 53 + 5) & 0xFF for i in range(size))


def x10_entries(n):
    return xwd.x10_colormap((i, (i * 40) << 8 & 0xFFFF, (i * 90) << 8 & 0xFFFF, 0x8000) for i in range(n))


def crafted():
    files = {
        "x11-z1.xwd": x11(13, 3, 1, 1, visual=0, ncolors=2, entries=x11_entries(2)),
        "x11-z1-lsb.xwd": x11(13, 3, 1, 1, byte_order=0, bit_order=0, visual=0),
        "x11-z4.xwd": x11(7, 3, 4, 4, ncolors=16, entries=x11_entries(16)),
        "x11-z4-lsb.xwd": x11(7, 3, 4, 4, byte_order=0, ncolors=16, entries=x11_entries(16, False)),
        "x11-z8.xwd": x11(5, 4, 8, 8, ncolors=3, entries=x11_entries(3)),
        "x11-z8-marks.xwd": x11(5, 2, 8, 8, byte_order=0, ncolors=2,
                                entries=bytes([0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0])),
        "x11-z16.xwd": x11(3, 3, 16, 16, visual=4),
        "x11-z24.xwd": x11(3, 2, 24, 24, visual=4, pad=8, bpl=9),
        "x11-z24in32.xwd": x11(3, 2, 24, 32, visual=4),
        "x11-z32-lsb.xwd": x11(2, 2, 32, 32, byte_order=0, visual=5),
        "x11-xybitmap.xwd": x11(40, 3, 1, 1, fmt=0, visual=0, bpl=8),
        "x11-xybitmap-u16.xwd": x11(20, 2, 1, 1, fmt=0, unit=16, pad=16, bit_order=0, visual=0, bpl=4),
        "x11-xypixmap4.xwd": x11(9, 3, 4, 4, fmt=1, ncolors=16, entries=x11_entries(16)),
        "x11-xypixmap24.xwd": x11(4, 2, 24, 24, fmt=1, visual=4),
        "x11-named.xwd": x11(4, 2, 8, 8, header_size=113, ncolors=2, entries=x11_entries(2), visual=1),
        "x11-truncated.xwd": x11(6, 5, 8, 8, visual=1)[:100 + 24 + 3],
        "x11-width0.xwd": x11(0, 2, 8, 8, bpl=4, visual=1),
        "x11-pad24.xwd": x11(4, 1, 8, 8, pad=24, visual=1),
        "x10-z1.xwd": x10(20, 3, 1, display_type=1, ncolors=2, entries=x10_entries(2)),
        "x10-z8.xwd": x10(10, 2, 8, ncolors=4, entries=x10_entries(4)),
        "x10-z4-nomap.xwd": x10(5, 3, 4, display_type=2),
        "x10-xy4.xwd": x10(9, 3, 4, fmt=0, ncolors=16, entries=x10_entries(16)),
        "x10-xy1-nomap.xwd": x10(33, 2, 1, fmt=0, display_type=0),
        "x10-planes9.xwd": x10(4, 1, 9),
        # Wide rows, for the word and vector paths of the row and plane tools.
        "x11-wide-z24.xwd": x11(101, 2, 24, 24, visual=4, pad=8, bpl=303),
        "x11-wide-z16.xwd": x11(70, 2, 16, 16, visual=4),
        "x11-wide-z32.xwd": x11(40, 2, 32, 32, visual=4),
        # A depth-30 screen's pixels, 10 bits a channel (deep loads widen them to 16).
        "x11-z30.xwd": x11(40, 2, 30, 32, visual=4, masks=(0x3FF00000, 0xFFC00, 0x3FF)),
        "x11-z30-direct.xwd": x11(8, 2, 30, 32, visual=5, masks=(0x3FF00000, 0xFFC00, 0x3FF), ncolors=300,
                                  entries=x11_entries(300)),
        "x11-wide-z1-lsb.xwd": x11(300, 2, 1, 1, bit_order=0, visual=0),
        "x11-wide-z4-lsb.xwd": x11(90, 2, 4, 4, byte_order=0),
        "x11-wide-xybitmap-u16.xwd": x11(260, 2, 1, 1, fmt=0, unit=16, pad=16, byte_order=1, bit_order=0,
                                         visual=0, bpl=34),
        "x11-wide-xypixmap3.xwd": x11(300, 2, 3, 3, fmt=1),
        "x11-wide-xypixmap8.xwd": x11(200, 2, 8, 8, fmt=1, bit_order=0),
        "x11-wide-xypixmap24.xwd": x11(130, 2, 24, 24, fmt=1, visual=4),
        # Plane rows of 32 bytes or more, for the 256-bit plane combine (8, 16, 24, 32 planes).
        "x11-xypixmap8-300.xwd": x11(300, 2, 8, 8, fmt=1),
        "x11-xypixmap16-300.xwd": x11(300, 2, 16, 16, fmt=1, visual=4),
        "x11-xypixmap24-300.xwd": x11(300, 2, 24, 24, fmt=1, visual=4),
        "x11-xypixmap32-300.xwd": x11(300, 1, 32, 32, fmt=1, visual=4),
        "x10-xy8-300.xwd": x10(300, 2, 8, fmt=0),
        "x10-wide-xy5.xwd": x10(257, 2, 5, fmt=0),
        "x10-wide-xy8.xwd": x10(160, 2, 8, fmt=0),
        "sig-only.bin": struct.pack(">II", 100, 7),
        "not-xwd.bin": b"\x89PNG\r\n\x1a\n" + b"\0" * 32,
    }
    return files


def writer_files(tmp):
    """Tiny pictures written by real XWD writers, when they are installed."""
    out = {}
    if not shutil.which("convert"):
        return out
    src = os.path.join(tmp, "src.ppm")
    subprocess.run(["convert", "-size", "7x5", "gradient:red-blue", "-depth", "8", "PPM:" + src], check=True)
    jobs = {
        "im-tiny-24.xwd": ["convert", src, os.path.join(tmp, "a.xwd")],
        "im-tiny-pal.xwd": ["convert", src, "-colors", "4", "-type", "Palette", os.path.join(tmp, "a.xwd")],
        "im-tiny-gray.xwd": ["convert", src, "-colorspace", "Gray", os.path.join(tmp, "a.xwd")],
        "im-tiny-mono.xwd": ["convert", src, "-monochrome", os.path.join(tmp, "a.xwd")],
    }
    for name, cmd in jobs.items():
        if subprocess.run(cmd, capture_output=True).returncode == 0:
            with open(os.path.join(tmp, "a.xwd"), "rb") as f:
                out[name] = f.read()
    if shutil.which("pnmtoxwd"):
        for name, pipe in {"netpbm-tiny-24.xwd": "cat", "netpbm-tiny-gray.xwd": "ppmtopgm"}.items():
            r = subprocess.run("%s %s | pnmtoxwd" % (pipe, src), shell=True, capture_output=True)
            if r.returncode == 0:
                out[name] = r.stdout
    return out


def save_settings():
    """Request settings in fuzz_save.cpp's layout."""
    def blob(src, tgt, code, order, prep=0, stop=255, stop_res=0, height=3, sw=5, wmode=1, width=5,
             conv_h=3, stride=8, flags=0, misc=0, prior=None, fault=0, limit=None, tail=b""):
        b = bytes([src, tgt, code, order, prep, stop, stop_res, height]) + struct.pack("<H", sw)
        b += bytes([wmode]) + struct.pack("<IHHI", width, conv_h, stride, flags) + bytes([misc])
        if prior is not None:
            b += struct.pack("<H", prior)
        b += bytes([fault])
        if limit is not None:
            b += struct.pack("<H", limit)
        return b + tail
    colours = bytes(range(256)) * 4
    # depth indexes: 0:1 1:4 2:8 3:16 4:24 5:32; codes: 0:X11 1:X10 2:X10 alt 4:134
    return {
        "x11-8.bin": blob(2, 2, 0, 0, tail=colours + b"rows"),
        "x11-1-bottomup.bin": blob(0, 0, 0, 2, stride=4, tail=colours),
        "x11-4-prior.bin": blob(1, 1, 0, 1, misc=2, prior=400, tail=colours),
        "x11-16.bin": blob(3, 3, 0, 0, stride=12),
        "x11-24-cut.bin": blob(4, 4, 0, 0, stride=16, fault=1, limit=130),
        "x11-32.bin": blob(5, 5, 0, 0, stride=20),
        "x10-1.bin": blob(2, 0, 1, 0, stride=4, tail=colours),
        "x10-8-alt-cut.bin": blob(2, 2, 2, 2, fault=1, limit=2100, tail=colours),
        "x10-4-nopalette.bin": blob(1, 1, 1, 0, misc=1),
        "fetch-stop.bin": blob(2, 2, 0, 0, stop=1, stop_res=1, height=4),
        "fetch-fail.bin": blob(2, 2, 0, 0, stop=1, stop_res=0, height=4),
        "prepare-fail.bin": blob(2, 2, 0, 0, prep=7),
        "alloc-fail.bin": blob(2, 2, 0, 0, fault=2),
        "bad-depth.bin": blob(9, 2, 0, 0),
        "bad-code.bin": blob(2, 2, 4, 0),
        "x10-16.bin": blob(2, 3, 1, 0),
        "wide-x10.bin": blob(2, 0, 1, 0, wmode=0, width=70000, stride=8752),
    }


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, colour_type, bit_depth, interlace=0, extra=b"", index_mask=0xFF):
    """A PNG of unfiltered rows of a simple pattern (Adam7's seven passes when interlaced)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    data = b""
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w == 0 or h == 0:
            continue
        row_bytes = (w * channels * bit_depth + 7) // 8
        for y in range(h):
            data += b"\0" + bytes(((x * 29 + y * 71 + 3) & index_mask) for x in range(row_bytes))
    head = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + extra + png_chunk(b"IDAT", zlib.compress(data)) +
            png_chunk(b"IEND", b""))


def pictures():
    """PNG and PNM files of every kind xwdconv reads, for fuzz_readers."""
    plte = png_chunk(b"PLTE", bytes(range(48)))
    files = {
        "png-grey1.png": png(13, 3, 0, 1),
        "png-grey2.png": png(7, 2, 0, 2),
        "png-grey4-trns.png": png(5, 2, 0, 4, extra=png_chunk(b"tRNS", b"\0\3")),
        "png-grey8.png": png(4, 3, 0, 8),
        "png-grey16.png": png(3, 2, 0, 16),
        "png-rgb8.png": png(3, 3, 2, 8),
        # More than 256 colours: the RGB kinds of every writer the round trip picks.
        "png-rgb8-400-colours.png": png(20, 20, 2, 8),
        "png-rgb16-adam7.png": png(9, 9, 2, 16, interlace=1),
        "png-palette4.png": png(6, 2, 3, 4, extra=plte + png_chunk(b"tRNS", b"\xff\x80"), index_mask=0xFF),
        "png-palette8.png": png(4, 2, 3, 8, extra=plte, index_mask=0x0F),
        "png-greyalpha8.png": png(3, 2, 4, 8),
        "png-rgba8-adam7.png": png(10, 5, 6, 8, interlace=1),
        "png-rgba16.png": png(2, 2, 6, 16),
        "pbm-ascii.pbm": b"P1\n# a comment\n5 2\n10110\n01001\n",
        "pbm-ascii-packed.pbm": b"P1 4 2 01100110",
        "pgm-ascii.pgm": b"P2\n3 2\n15\n0 7 15\n3 9 12\n",
        "ppm-ascii-16bit.ppm": b"P3\n2 1\n65535\n65535 0 32768 1 2 3\n",
        "pbm-raw.pbm": b"P4\n11 2\n" + bytes([0xA5, 0xE0, 0x3C, 0x40]),
        "pgm-raw.pgm": b"P5\n4 2\n255\n" + bytes(range(0, 256, 32)),
        "pgm-raw-16bit.pgm": b"P5 2 2 1000 " + struct.pack(">HHHH", 0, 500, 1000, 999),
        "ppm-raw.ppm": b"P6\n2 2\n255\n" + bytes(range(12)),
        "ppm-raw-maxval7.ppm": b"P6#scanner\n2 1 7\n" + bytes([0, 3, 7, 7, 1, 2]),
        "pam-bw.pam": b"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bytes([0, 1, 0]),
        "pam-greyalpha.pam": b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n" + bytes([10, 255, 200, 0]),
        "pam-rgba16.pam": b"P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 4095\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                          struct.pack(">8H", 4095, 0, 17, 4095, 1, 2, 3, 0),
    }
    # One many-coloured PPM for each output of the round trip, which a hash
    # of the bytes picks; a byte after the pixels (never read) steers it.
    colours = b"P6\n300 1\n255\n" + b"".join(bytes([i & 0xFF, i >> 8, 7]) for i in range(300))
    outputs = ["png", "pnm", "pam", "xwd"]
    for tail in range(256):
        pick = outputs[fnv1a(colours + bytes([tail])) & 3]
        files.setdefault("ppm-300-colours-to-%s.ppm" % pick, colours + bytes([tail]))
    return files


def fnv1a(data):
    """The hash fuzz_support.h takes host behaviour and outputs from."""
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def write(folder, files):
    path = os.path.join(SEEDS, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main():
    files = crafted()
    with tempfile.TemporaryDirectory() as tmp:
        files.update(writer_files(tmp))
    samples = os.path.join(HERE, "..", "samples")
    for name in sorted(os.listdir(samples)):
        if name.endswith(".xwd"):
            with open(os.path.join(samples, name), "rb") as f:
                files["sample-" + name] = f.read()
    write("load", files)
    write("probe", {k: v[:200] for k, v in files.items()})  # the probe reads no further
    write("save", save_settings())
    # XWD input goes through the filter's load, streamed: the small files.
    write("readers", dict(pictures(), **{k: v for k, v in files.items() if len(v) <= 2048}))


if __name__ == "__main__":
    main()
