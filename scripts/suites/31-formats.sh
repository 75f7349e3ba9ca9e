#!/usr/bin/env bash
# Checks of xwdconv's formats on files made here:
#   - PNG input: 16-bit pictures, interlaced or not, against ImageMagick's
#     decoding (the PNG kinds and exact sample values: xwdconv_format_tests);
#   - files whose headers claim huge pictures, refused (or streamed until
#     they end) in a small address space;
#   - memory flat in the picture's height when XWD streams to PNG and PNM;
#   - errors in words.
# Uses the build scripts/test.sh made (build/, or $XWD_BUILD_DIR;
# $XWD_FORMATS_BUILD_DIR for one of its own). Prints one line
# "N passed, N failed[, N skipped]" counting checks; exits 1 on a failure.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="formats suite"
build="${XWD_FORMATS_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"

suite_workdir

# Pictures made byte by byte (scripts/corpus/pictures.py): PNG files of any
# kind (zlib-compressed rows, filter 0) and X11 ZPixmap XWD files (a colormap
# below depth 9), each row the given bytes repeated, so tall files cost
# nothing to describe.
#   mk png FILE WIDTH HEIGHT BIT-DEPTH COLOUR-TYPE ROW-HEX [ROWS-WRITTEN]
#   mk xwd FILE WIDTH HEIGHT DEPTH BITS-PER-PIXEL PATTERN-HEX [ROWS-WRITTEN]
mk() { PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/scripts/corpus" python3 "$root/scripts/corpus/pictures.py" "$@"; }

repeat() { local i out=""; for ((i = 0; i < $2; i++)); do out+="$1"; done; echo "$out"; }

# The PNG kind of each picture and the exact values of PNG input are checked
# by xwdconv_format_tests (tools/xwdconv/tests/formats_test.cpp).

# ---- PNG input ------------------------------------------------------------------
if have convert; then
  # 16-bit pictures whose samples are not multiples of 257, interlaced or not,
  # against ImageMagick's decoding of the same file.
  convert -size 64x48 gradient:'#102030-#f0e0d7' -depth 16 "$work/source16.png"
  while read -r name options; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086
    convert "$work/source16.png" $options "$work/$name.png"
    if "$xwdconv" convert "$work/$name.png" "$work/$name.ppm" 2>"$work/err" &&
       im_rgb "$work/$name.ppm" "$work/have.rgb" && im_rgb "$work/$name.png" "$work/want.rgb"; then
      d="$(maxdiff "$work/want.rgb" "$work/have.rgb")"
      [ "$d" -le 1 ] && pass || fail "$name: pixels differ from ImageMagick's by up to $d"
    else
      fail "$name: $(cat "$work/err")"
    fi
  done <<'TABLE'
rgb16-interlaced -define png:bit-depth=16 -interlace PNG
grey16-interlaced -colorspace Gray -define png:bit-depth=16 -define png:color-type=0 -interlace PNG
rgb16 -define png:bit-depth=16 -interlace none
TABLE
else
  skip "ImageMagick not installed: 16-bit PNG input against its decoding"
fi

# ---- Huge claims, small memory ---------------------------------------------------
# Each file claims a 16384x16384 picture and holds little or nothing; in 64 MiB
# of address space the conversion must fail with words, not run out of
# memory. XWD streams: it reads on until the data ends, and a file shorter
# than its pixels' bits (one row of 2^24 pixels here) is refused before the
# rows' buffers are made. A small conversion
# each way in the same space shows the space is enough for a real one.
limit=65536
mk png "$work/small.png" 16 16 8 2 "$(repeat ff8000 16)"
( ulimit -v $limit; "$xwdconv" convert "$work/small.png" "$work/small.xwd" &&
  "$xwdconv" convert "$work/small.xwd" "$work/small-back.png" ) 2>"$work/err" &&
  pass || fail "a small conversion in $limit KiB: $(cat "$work/err")"
printf 'P6\n16384 16384\n255\n' > "$work/huge.ppm"
printf 'P3\n16384 16384\n255\n1 2 3\n' > "$work/huge-ascii.ppm"
mk png "$work/huge.png" 16384 16384 8 2 00 0
mk png "$work/huge-partial.png" 16384 16384 8 0 "$(repeat 00 16384)" 200
mk xwd "$work/huge.xwd" 16384 16384 24 32 00 0
mk xwd "$work/huge-partial.xwd" 16384 16384 24 32 12345600 200
mk xwd "$work/huge-wide.xwd" 16777216 1 24 32 00 0
mk xwd "$work/over-cap.xwd" 65536 8192 1 1 00 0
while IFS='|' read -r name out words; do
  [ -n "$name" ] || continue
  ( ulimit -v $limit; "$xwdconv" convert "$work/$name" "$work/$out" ) 2>"$work/err"
  status=$?
  if [ "$status" -eq 1 ] && grep -q -- "$words" "$work/err"; then pass
  else fail "$name to $out in $limit KiB: exit $status, '$(cat "$work/err")', want '$words'"; fi
done <<'TABLE'
huge.ppm|out.xwd|file ends early: 16384 x 16384 pixels need at least
huge-ascii.ppm|out.png|file ends early: 16384 x 16384 pixels need at least
huge.png|out.xwd|cannot hold a 16384 x 16384 picture
huge-partial.png|out.xwd|file ends early
huge.xwd|out.png|file ends early: its header, colormap and image need
huge.xwd|out.xwd|file ends early: its header, colormap and image need
huge-partial.xwd|out.pnm|file ends early: its header, colormap and image need
huge-wide.xwd|out.png|file ends early: its header, colormap and image need
over-cap.xwd|out.png|65536 x 8192 pixels, more than xwdconv converts
TABLE

# ---- Memory flat in height ---------------------------------------------------------
# 4096-wide XWD files of 512 and 32768 rows (the whole tall picture would
# take 512 MiB as pixels): the peak stays under 16 MiB, and the tall one's
# within 2 MiB of the short one's; for PNG, within 8 MiB: up to four 1 MiB
# pieces of its deflate stream, with their output and deflate state, are
# held at once (tools/xwdconv/chunked_deflate.h), whatever the height.
if [ -x /usr/bin/time ]; then
  while read -r depth bpp pattern; do
    [ -n "$depth" ] || continue
    mk xwd "$work/short.xwd" 4096 512 "$depth" "$bpp" "$pattern"
    mk xwd "$work/tall.xwd" 4096 32768 "$depth" "$bpp" "$pattern"
    for ext in png ppm; do
      short="$(/usr/bin/time -f %M "$xwdconv" convert "$work/short.xwd" "$work/out.$ext" 2>&1 >/dev/null | tail -1)"
      tall="$(/usr/bin/time -f %M "$xwdconv" convert "$work/tall.xwd" "$work/out.$ext" 2>&1 >/dev/null | tail -1)"
      slack=2048; [ "$ext" = png ] && slack=8192
      if [ "$tall" -lt 16384 ] && [ "$tall" -lt $((short + slack)) ]; then pass
      else fail "depth-$depth XWD to .$ext: peak $short KiB for 512 rows, $tall KiB for 32768"; fi
    done
  done <<'TABLE'
1 1 f00f
8 8 0102030405
24 32 10203000
TABLE
else
  skip "no /usr/bin/time: memory by height"
fi

# ---- Errors in words ---------------------------------------------------------------
printf 'P2\n2 1\n255\n12 twelve\n' > "$work/word.pgm"
mk png "$work/cut.png" 64 64 8 2 "$(repeat 123456 64)"
head -c 60 "$work/cut.png" > "$work/cut-short.png"
while IFS='|' read -r name words; do
  [ -n "$name" ] || continue
  rm -f "$work/out.xwd"
  "$xwdconv" convert "$work/$name" "$work/out.xwd" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] && grep -q -- "$words" "$work/err" && [ ! -e "$work/out.xwd" ] && pass ||
    fail "$name: exit $status, '$(cat "$work/err")', want '$words'"
done <<'TABLE'
word.pgm|word.pgm: PNM sample 'twelve' at row 0, column 1 is not a number
cut-short.png|cut-short.png: file ends early
TABLE

suite_summary
