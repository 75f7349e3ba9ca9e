#!/usr/bin/env python3
"""Decodes every XWD file in CORPUS that carries a FILE.ppm with the peer
readers installed (ImageMagick's convert, GraphicsMagick's gm convert,
netpbm's xwdtopnm) and prints, a line a file, whether each peer agrees with
that PPM: "ok", "refuses", or how many pixels differ and by how much at most
(8 bits a channel; 16-bit samples keep their high byte, as the corpus test
reads them). The make_corpus.sh header sums up what it shows.

Usage: compare_peers.py CORPUS [NAME-PREFIX]
"""
import glob
import os
import shutil
import subprocess
import sys

PEERS = (
    ("im", "convert", lambda f: ["convert", f, "-depth", "16", "ppm:-"]),
    ("gm", "gm", lambda f: ["gm", "convert", f, "-depth", "16", "ppm:-"]),
    ("netpbm", "xwdtopnm", lambda f: ["sh", "-c", 'xwdtopnm "$0" 2>/dev/null | ppmtoppm', f]),
)


def parse_ppm(data):
    """(width, height, 8-bit samples) of a binary PPM."""
    fields, pos = [], 2
    if data[:2] != b"P6":
        raise ValueError("not a binary PPM")
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    size = 2 if maxval > 255 else 1
    samples = data[pos + 1:pos + 1 + width * height * 3 * size]
    values = [int.from_bytes(samples[i:i + size], "big") for i in range(0, len(samples), size)]
    if maxval == 65535:
        values = [v >> 8 for v in values]
    elif maxval != 255:
        values = [(v * 255 + maxval // 2) // maxval for v in values]
    return width, height, values


def verdict(reference, decoded):
    if decoded[:2] != reference[:2]:
        return "size %dx%d" % decoded[:2]
    off, worst = 0, 0
    for i in range(0, len(reference[2]), 3):
        d = max(abs(a - b) for a, b in zip(reference[2][i:i + 3], decoded[2][i:i + 3]))
        off += d > 0
        worst = max(worst, d)
    return "ok" if not off else "%d/%d off by up to %d" % (off, len(reference[2]) // 3, worst)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    prefix = sys.argv[2] if len(sys.argv) == 3 else ""
    peers = [(name, command) for name, tool, command in PEERS if shutil.which(tool)]
    for path in sorted(glob.glob(os.path.join(sys.argv[1], prefix + "*.xwd"))):
        stem = path[:-4]
        if not os.path.exists(stem + ".ppm"):
            continue
        with open(stem + ".ppm", "rb") as f:
            reference = parse_ppm(f.read())
        results = []
        for name, command in peers:
            run = subprocess.run(command(path), capture_output=True)
            try:
                results.append("%s: %s" % (name, verdict(reference, parse_ppm(run.stdout))))
            except (ValueError, IndexError):
                results.append("%s: refuses" % name)
        print("%s  %s" % (os.path.basename(path), "; ".join(results)))


if __name__ == "__main__":
    main()
