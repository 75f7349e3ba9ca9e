#!/usr/bin/env python3
"""compare_ppm.py WANT HAVE [--tolerance=N]
compare_ppm.py --colours PICTURE

Compares two PNM pictures (P1-P6, any maxval) as 8-bit RGB: grey and
black-and-white pictures count as grey RGB, samples of another maxval are
scaled to 0-255 with rounding. Passes (exit 0, silent) when both have the
same size and no channel differs by more than N levels (default 0). Exit 1
with the first difference on stderr when they differ, 2 when a file cannot
be read. With --colours, prints how many colours PICTURE has."""
import sys


class PnmError(Exception):
    pass


def tokens_and_rest(data, count):
    """The first `count` header tokens (comments skipped) and the offset just
    past the single whitespace byte after the last one."""
    values, i = [], 0
    while len(values) < count:
        while i < len(data) and data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while i < len(data) and data[i:i + 1] not in (b"\n", b"\r"):
                i += 1
            continue
        start = i
        while i < len(data) and not data[i:i + 1].isspace() and data[i:i + 1] != b"#":
            i += 1
        if start == i:
            raise PnmError("header ends early")
        values.append(data[start:i])
    return values, i + 1


def read_pnm(path):
    """(width, height, [(r, g, b), ...]) with 8-bit samples."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic not in (b"P1", b"P2", b"P3", b"P4", b"P5", b"P6"):
        raise PnmError(f"not a PNM picture (starts {magic!r})")
    bilevel = magic in (b"P1", b"P4")
    fields, offset = tokens_and_rest(data[2:], 2 if bilevel else 3)
    width, height = int(fields[0]), int(fields[1])
    maxval = 1 if bilevel else int(fields[2])
    if maxval < 1:
        raise PnmError(f"maxval {maxval}")
    channels = 3 if magic in (b"P3", b"P6") else 1
    body = data[2 + offset:]
    count = width * height * channels
    if magic in (b"P1", b"P2", b"P3"):
        text = body.replace(b"#", b" # ")
        if magic == b"P1":
            samples = [1 - int(c) for c in text.decode("ascii") if c in "01"]
        else:
            samples = [int(t) for t in text.split()]
    elif magic == b"P4":
        stride = (width + 7) // 8
        samples = []
        for y in range(height):
            row = body[y * stride:(y + 1) * stride]
            if len(row) < stride:
                raise PnmError("pixels end early")
            samples += [0 if row[x // 8] & (0x80 >> (x % 8)) else 1 for x in range(width)]
    else:
        size = 2 if maxval > 255 else 1
        if len(body) < count * size:
            raise PnmError("pixels end early")
        if size == 1:
            samples = list(body[:count])
        else:
            samples = [body[2 * k] << 8 | body[2 * k + 1] for k in range(count)]
    if len(samples) < count:
        raise PnmError("pixels end early")
    scaled = [(s * 255 + maxval // 2) // maxval for s in samples[:count]]
    if channels == 1:
        return width, height, [(v, v, v) for v in scaled]
    return width, height, [tuple(scaled[k:k + 3]) for k in range(0, count, 3)]


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    if "--colours" in argv and len(args) == 1:
        try:
            print(len(set(read_pnm(args[0])[2])))
        except (OSError, PnmError, ValueError) as error:
            print(f"unreadable: {error}", file=sys.stderr)
            return 2
        return 0
    tolerance = 0
    for a in argv:
        if a.startswith("--tolerance="):
            tolerance = int(a.split("=", 1)[1])
    if len(args) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    try:
        want, have = read_pnm(args[0]), read_pnm(args[1])
    except (OSError, PnmError, ValueError) as error:
        print(f"unreadable: {error}", file=sys.stderr)
        return 2
    if want[:2] != have[:2]:
        print(f"size {have[0]}x{have[1]}, want {want[0]}x{want[1]}", file=sys.stderr)
        return 1
    width = want[0]
    worst, first = 0, None
    for k, (a, b) in enumerate(zip(want[2], have[2])):
        d = max(abs(p - q) for p, q in zip(a, b))
        if d > tolerance and first is None:
            first = (k % width, k // width, a, b)
        worst = max(worst, d)
    if first:
        x, y, a, b = first
        print(f"off by up to {worst} levels (allowed {tolerance}); first at ({x}, {y}): "
              f"#{a[0]:02X}{a[1]:02X}{a[2]:02X} wanted, #{b[0]:02X}{b[1]:02X}{b[2]:02X} read", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
