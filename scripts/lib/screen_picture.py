"""Test pictures for the suites that look at a screen (35-gdkpixbuf,
36-qt), and the finder that looks for them in a screenshot; binary PPM
files (maxval 255).

  screen_picture.py make OUT.ppm [WIDTH HEIGHT]
      a picture (320 x 200 unless given): gradients, stripes and two
      squares, no two neighbouring rows alike, so a viewer's copy of it is
      found at one place.
  screen_picture.py find SCREEN.ppm PICTURE.ppm
      exit 0 and print "X Y" when PICTURE appears in SCREEN pixel for pixel,
      else exit 1 and print the best match's differing row count.
  screen_picture.py lit SCREEN.ppm
      exit 0 when any pixel of SCREEN is not black (a window is up).
  screen_picture.py near SMALL.ppm PICTURE.ppm LIMIT
      exit 0 when SMALL (a thumbnail) is PICTURE scaled to its size, within
      LIMIT of mean difference per sample (sampled at the nearest pixel).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus"))
from compare_peers import parse_ppm  # noqa: E402


def read_ppm(path):
    """(width, height, samples as bytes) of a binary 8-bit PPM."""
    width, height, values = parse_ppm(open(path, "rb").read())
    return width, height, bytes(values)


def make(path, width=320, height=200):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b = x * 255 // (width - 1), y * 255 // (height - 1), (x + 3 * y) * 5 % 256
            if 20 <= x < 60 and 20 <= y < 60:
                r, g, b = 255, 255, 255
            if 80 <= x < 120 and 20 <= y < 60:
                r, g, b = 0, 0, 0
            out += bytes((r, g, b))
    open(path, "wb").write(b"P6\n%d %d\n255\n" % (width, height) + out)


def find(screen_path, picture_path):
    sw, sh, screen = read_ppm(screen_path)
    pw, ph, picture = read_ppm(picture_path)
    first = picture[:pw * 3]
    best = None
    start = screen.find(first)
    while start >= 0:
        if start % 3 == 0 and (start // 3) % sw + pw <= sw and (start // 3) // sw + ph <= sh:
            x, y = (start // 3) % sw, (start // 3) // sw
            bad = sum(screen[((y + row) * sw + x) * 3:((y + row) * sw + x + pw) * 3] !=
                      picture[row * pw * 3:(row + 1) * pw * 3] for row in range(ph))
            if bad == 0:
                print(x, y)
                return 0
            best = bad if best is None else min(best, bad)
        start = screen.find(first, start + 1)
    print("no place on the screen shows the picture" if best is None else "best place: %d rows differ" % best)
    return 1


def lit(screen_path):
    _, _, screen = read_ppm(screen_path)
    return 0 if any(screen) else 1


def near(small_path, picture_path, limit):
    tw, th, small = read_ppm(small_path)
    pw, ph, picture = read_ppm(picture_path)
    total = 0
    for y in range(th):
        for x in range(tw):
            sx, sy = min(pw - 1, x * pw // tw), min(ph - 1, y * ph // th)
            for c in range(3):
                total += abs(small[(y * tw + x) * 3 + c] - picture[(sy * pw + sx) * 3 + c])
    mean = total / (tw * th * 3)
    print("mean difference %.1f" % mean)
    return 0 if mean <= float(limit) else 1


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2], *(int(n) for n in sys.argv[3:5]))
        sys.exit(0)
    if command == "lit":
        sys.exit(lit(sys.argv[2]))
    if command == "find":
        sys.exit(find(sys.argv[2], sys.argv[3]))
    if command == "near":
        sys.exit(near(sys.argv[2], sys.argv[3], sys.argv[4]))
    raise SystemExit(__doc__)
