#!/usr/bin/env bash
# End-to-end checks of xwdconv and of the installed package:
#   - info on the bundled samples against the fields of their headers;
#   - XWD to PNG/PNM against ImageMagick's (or netpbm's) decoding of the same file;
#   - PNG/PNM to XWD read back by ImageMagick, X10 and 16-bit saves by our own filter;
#   - error paths: words, status numbers, exit codes, and no OUTPUT left behind;
#   - the command line refused up front (exit 2, nothing opened), "--";
#   - names that are not UTF-8 or 255 bytes long, kept permissions, links;
#   - standard input and output, pipes, FIFOs, several inputs, --out;
#   - info of files the load refuses, info --header;
#   - out of memory, a full disk, the file size limit, INT/TERM/HUP;
#   - choosing the filter library (--filter, XWD_FILTER_LIBRARY);
#   - cmake --install into a temporary prefix, used by an outside CMake project
#     (tests/package) and through pkg-config.
# Builds in build-xwdconv/ (or $XWD_XWDCONV_BUILD_DIR).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/other_user.sh"
# Test files are written through the scripts' one XWD writer.
xwd_python() { PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/scripts/corpus" python3 "$@"; }
suite_name="xwdconv suite"
build="${XWD_XWDCONV_BUILD_DIR:-$root/build-xwdconv}"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"

suite_workdir
suite_on_exit 'umount "$work/full" 2>/dev/null'

# expect_close NAME WANT.rgb HAVE.rgb TOLERANCE
expect_close() {
  local d
  d="$(maxdiff "$2" "$3")"
  if [ "$d" -le "$4" ]; then pass; else fail "$1: pixels differ by up to $d (allowed $4)"; fi
}

# Big-endian 32-bit field of a file at a byte offset.
be32() { od -An -tu4 --endian=big -j "$2" -N 4 "$1" | tr -d ' '; }

# ---- info: one line per file, with the header's values ----------------------
for f in "$root"/samples/*.xwd; do
  [ -e "$f" ] || continue
  version="$(be32 "$f" 4)"
  if [ "$version" = 7 ]; then
    # An XYPixmap stores one plane of rows per bit of depth.
    planes=1; [ "$(be32 "$f" 8)" = 1 ] && planes="$(be32 "$f" 12)"
    want="X11, $(be32 "$f" 16) x $(be32 "$f" 20), $(be32 "$f" 12) bits per pixel, $(( $(be32 "$f" 48) * $(be32 "$f" 20) * planes )) bytes of image, compression None"
  else
    w="$(be32 "$f" 20)"; h="$(be32 "$f" 24)"; planes="$(be32 "$f" 12)"
    want="X10, $w x $h, $planes bits per pixel, $(( (planes * w + 31) / 32 * 4 * h )) bytes of image, compression None"
  fi
  have_line="$("$xwdconv" info "$f")"
  [ "$have_line" = "$f: $want" ] && pass || fail "info $f: '$have_line', want '$f: $want'"
done
lines="$("$xwdconv" info "$root"/samples/*.xwd | wc -l)"
[ "$lines" -eq "$(ls "$root"/samples/*.xwd | wc -l)" ] && pass || fail "info prints one line per file"

# ---- XWD to PNG and PNM against a reference decoder --------------------------
# ImageMagick turns 16-bit colormap components into 8 bits by rounding, the
# filter keeps the high byte, so palette images may differ by one.
if have convert; then
  for f in "$root"/samples/*.xwd; do
    [ -e "$f" ] || continue
    name="$(basename "$f" .xwd)"
    if ! "$xwdconv" convert "$f" "$work/$name.png"; then fail "convert $name.xwd to PNG"; continue; fi
    im_rgb "$work/$name.png" "$work/$name.ours.rgb"
    tolerance=0
    [ "$(be32 "$f" 12)" -le 8 ] && tolerance=1
    if im_rgb "$f" "$work/$name.ref.rgb"; then
      expect_close "$name.xwd to PNG vs ImageMagick" "$work/$name.ref.rgb" "$work/$name.ours.rgb" $tolerance
    elif have xwdtopnm && xwdtopnm "$f" 2>/dev/null | convert - -depth 8 "rgb:$work/$name.ref.rgb" 2>/dev/null; then
      expect_close "$name.xwd to PNG vs xwdtopnm" "$work/$name.ref.rgb" "$work/$name.ours.rgb" $tolerance
    else
      skip "$name.xwd: no reference decoder reads it"
    fi
  done

  # The PNM writers: the same pixels as the PNG, in the kind each name asks for
  # (.pgm and .pbm reduce colour; compared on pictures they fit).
  pick() { for f in "$root"/samples/*.xwd; do [ "$(be32 "$f" 12)" "$1" "$2" ] && { echo "$f"; return; }; done; }
  colour="$(pick -ge 16)"; bilevel="$(pick -eq 1)"
  [ -n "$colour" ] || colour="$(ls "$root"/samples/*.xwd | head -1)"
  while read -r source ext magic; do
    [ -n "$source" ] || continue
    name="$(basename "$source" .xwd)"
    out="$work/$name.$ext"
    if "$xwdconv" convert "$source" "$out" && [ "$(head -c 2 "$out")" = "$magic" ]; then
      im_rgb "$out" "$work/pnm.rgb"
      expect_close "$name.xwd to .$ext" "$work/$name.ours.rgb" "$work/pnm.rgb" 0
    else
      fail "$name.xwd to .$ext (want a $magic file)"
    fi
  done <<EOF
$colour ppm P6
$colour pam P7
$colour pnm P6
$bilevel pbm P4
$bilevel pnm P4
$bilevel pgm P5
EOF
else
  skip "ImageMagick not installed: XWD to PNG comparisons"
fi

# 16-bit pixels by depth: 5-6-5 at depth 16, 5-5-5 at depth 15. Two-pixel
# ZPixmap files (LSBFirst, TrueColor), red then blue.
# tiny_xwd DEPTH PIXEL0 PIXEL1 > FILE
tiny_xwd() {
  xwd_python -c 'import sys, xwdfile as x
depth, pixels = int(sys.argv[1]), [int(p, 16) for p in sys.argv[2:]]
red, green, blue = (0x7C00, 0x3E0, 0x1F) if depth == 15 else (0xF800, 0x7E0, 0x1F)
head = x.x11_header(pixmap_format=x.Z_PIXMAP, pixmap_depth=depth, pixmap_width=2, pixmap_height=1,
                    bitmap_unit=32, bitmap_pad=32, bits_per_pixel=16, bytes_per_line=4, visual_class=4,
                    red_mask=red, green_mask=green, blue_mask=blue, bits_per_rgb=8,
                    window_width=2, window_height=1)
sys.stdout.buffer.write(head + x.zpixmap_row(pixels, 16, 4, x.LSB))' "$@"
}
while read -r depth red blue; do
  tiny_xwd "$depth" "$red" "$blue" > "$work/tiny$depth.xwd"
  if "$xwdconv" convert "$work/tiny$depth.xwd" "$work/tiny$depth.ppm" &&
     [ "$(tail -c 6 "$work/tiny$depth.ppm" | od -An -tx1 | tr -d ' \n')" = ff00000000ff ]; then pass
  else fail "depth-$depth pixels $red $blue do not come out red and blue"; fi
done <<'EOF'
16 F800 001F
15 7C00 001F
EOF

# Two 24-bit pixels, red then green, in a row padded to 8 bytes: 4 bytes a
# pixel by the row's size, 3 by the stored bits_per_pixel.
xwd_python -c 'import sys, xwdfile as x
head = x.x11_header(pixmap_format=x.Z_PIXMAP, pixmap_depth=24, pixmap_width=2, pixmap_height=1,
                    bitmap_unit=32, bitmap_pad=32, bits_per_pixel=24, bytes_per_line=8, visual_class=4,
                    red_mask=0xFF0000, green_mask=0xFF00, blue_mask=0xFF, bits_per_rgb=8,
                    window_width=2, window_height=1)
sys.stdout.buffer.write(head + x.zpixmap_row([0xFF0000, 0x00FF00], 24, 8, x.LSB))' > "$work/narrow24.xwd"
"$xwdconv" convert "$work/narrow24.xwd" "$work/narrow24.ppm" &&
  [ "$(tail -c 6 "$work/narrow24.ppm" | od -An -tx1 | tr -d ' \n')" = ff000000ff00 ] &&
  pass || fail "a two-pixel 24-bit row does not come out red and green"

# An XYBitmap stores one bit a pixel whatever depth it declares: 64 x 16
# pixels at depth 8 fill 128 bytes, less than 8 bits a pixel would need.
xwd_python -c 'import sys, xwdfile as x
head = x.x11_header(pixmap_format=x.XY_BITMAP, pixmap_depth=8, pixmap_width=64, pixmap_height=16,
                    bitmap_unit=8, bitmap_pad=8, bitmap_bit_order=x.MSB, bits_per_pixel=1, bytes_per_line=8,
                    visual_class=3, colormap_entries=2, ncolors=2, window_width=64, window_height=16)
colours = x.rgb_entries([(255, 0, 0), (0, 0, 255)])
rows = [[(c + r) % 2 for c in range(64)] for r in range(16)]
sys.stdout.buffer.write(head + x.x11_colormap(colours) + x.xybitmap_rows(rows, 8, 8, x.MSB, x.MSB))' > "$work/bitmap8.xwd"
"$xwdconv" convert "$work/bitmap8.xwd" "$work/bitmap8.ppm" &&
  [ "$(tail -c 6 "$work/bitmap8.ppm" | od -An -tx1 | tr -d ' \n')" = 0000ffff0000 ] &&
  pass || fail "a depth-8 XYBitmap does not convert through its colormap"

# ---- PNG and PNM to XWD ------------------------------------------------------
if have convert; then
  # 48 x 32 pixels, every one a colour of its own.
  python3 -c 'import sys
rows = (bytes((x * 5, y * 8, (x * 3 + y * 4) % 256)) for y in range(32) for x in range(48))
sys.stdout.buffer.write(b"P6\n48 32\n255\n" + b"".join(rows))' > "$work/colour.ppm"
  convert "$work/colour.ppm" "$work/colour.png"
  convert "$work/colour.png" -colors 16 "$work/palette.png"
  convert "$work/colour.png" -colorspace Gray "$work/grey.png"
  convert "$work/grey.png" -threshold 50% -type bilevel "$work/bilevel.png"
  convert "$work/grey.png" -depth 16 "$work/grey16.pgm"
  printf 'P1\n# a comment\n4 2\n1 0 1 0\n0101\n' > "$work/ascii.pbm"
  printf 'P2\n3 2\n15\n0 7 15\n15 8 1\n' > "$work/ascii.pgm"
  printf 'P3\n2 1 255\n255 0 0  0 0 255\n' > "$work/ascii.ppm"
  printf 'P6#right after the magic number\n2 1\n255\n\xff\x00\x00\x00\x00\xff' > "$work/comment.ppm"
  printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x10\x20\x30\xff\x40\x50\x60\x00' > "$work/alpha.pam"

  # input, options, what info must say, how the result is read back
  # (im: ImageMagick, own: through xwdconv) with the largest difference allowed:
# 1 where ImageMagick rounds the colormap's 16-bit components, more where
# the depth loses colour (5-6-5, the X10 fixed palette).
  while IFS='|' read -r input options want reader tolerance; do
    [ -n "$input" ] || continue
    out="$work/saved.xwd"
    rm -f "$out"
    # shellcheck disable=SC2086
    if ! "$xwdconv" convert "$work/$input" "$out" $options; then fail "$input $options: convert"; continue; fi
    info="$("$xwdconv" info "$out")"
    case "$info" in *": $want"*) pass ;; *) fail "$input $options: info says '$info', want '$want'" ;; esac
    im_rgb "$work/$input" "$work/want.rgb"
    if [ "$reader" = im ]; then
      im_rgb "$out" "$work/have.rgb" || { fail "$input $options: ImageMagick cannot read the result"; continue; }
    else
      "$xwdconv" convert "$out" "$work/back.png" && im_rgb "$work/back.png" "$work/have.rgb"
    fi
    expect_close "$input $options read back" "$work/want.rgb" "$work/have.rgb" "${tolerance:-0}"
  done <<'EOF'
colour.png||X11, 48 x 32, 24 bits|im|0
colour.png|--depth 32|X11, 48 x 32, 24 bits per pixel, 6144 bytes|im|0
colour.png|--depth 16|X11, 48 x 32, 16 bits|own|7
colour.png|--x10|X10, 48 x 32, 8 bits|own|48
palette.png||X11, 48 x 32, 8 bits|im|1
palette.png|--depth 4|X11, 48 x 32, 4 bits|im|1
palette.png|--x10 --depth 4|X10, 48 x 32, 4 bits|own|0
grey.png||X11, 48 x 32, 8 bits|im|1
bilevel.png||X11, 48 x 32, 1 bits|im|1
bilevel.png|--x10|X10, 48 x 32, 1 bits|own|0
colour.ppm||X11, 48 x 32, 24 bits|im|0
grey16.pgm||X11, 48 x 32, 8 bits|im|1
ascii.pbm||X11, 4 x 2, 1 bits|im|1
ascii.pgm||X11, 3 x 2, 8 bits|im|1
ascii.ppm||X11, 2 x 1, 8 bits|im|1
comment.ppm||X11, 2 x 1, 8 bits|im|1
alpha.pam||X11, 2 x 1, 8 bits|im|1
EOF
else
  skip "ImageMagick not installed: PNG to XWD saves"
fi

# ---- Errors: words, status, exit code, and nothing written -------------------
sample="$(ls "$root"/samples/*.xwd | head -1)"
size="$(stat -c %s "$sample")"
head -c $((size - size / 3)) "$sample" > "$work/truncated.xwd"
head -c 60 "$sample" > "$work/short-header.xwd"
printf 'plain text, not a picture\n' > "$work/text.xwd"
: > "$work/empty.xwd"
[ -e "$work/colour.png" ] || cp "$sample" "$work/colour.png"  # any readable input
mkdir -p "$work/folder.png"
printf '\x89PNG\r\n\x1a\n' > "$work/signature.png"
printf 'GIF89a\x01\x00\x01\x00\x00\x00\x00;' > "$work/picture.gif"
printf 'P5\n1 1\n255\n\x80' > "$work/grey.pgm"

# arguments | exit code | words on stderr ("@" is the work folder)
while IFS='|' read -r args code words; do
  [ -n "$args" ] || continue
  args="${args//@/$work}"
  words="${words//@/$work}"
  rm -f "$work"/out.*
  # shellcheck disable=SC2086
  err="$("$xwdconv" $args 2>&1 >/dev/null)"
  status=$?
  [ "$status" -eq "$code" ] && pass || fail "xwdconv $args: exit $status, want $code"
  case "$err" in *"$words"*) pass ;; *) fail "xwdconv $args: stderr '$err' lacks '$words'" ;; esac
  leftovers="$(ls "$work" | grep -E '^out\.' || true)"
  [ -z "$leftovers" ] && pass || fail "xwdconv $args left $leftovers behind"
done <<'EOF'
convert @/text.xwd @/out.png|1|@/text.xwd: not an XWD file
convert @/text.xwd @/out.png|1|(status -9)
convert @/truncated.xwd @/out.png|1|@/truncated.xwd: file ends early (status -7)
convert @/short-header.xwd @/out.ppm|1|file ends early (status -7)
convert @/text.xwd @/out.gif|2|unknown output type
convert @/missing.xwd @/out.png|1|@/missing.xwd: no such file
convert @/empty.xwd @/out.png|1|@/empty.xwd: empty file
convert /dev/null @/out.png|1|/dev/null: empty file
info @/empty.xwd|1|@/empty.xwd: empty file
convert @ @/out.png|1|@: is a directory
convert @/colour.png @/folder.png|1|@/folder.png: is a directory
convert @/colour.png @/no-folder/out.png|1|no such file or directory
convert @/colour.png /dev/full --to png|1|/dev/full: no space left on device
convert /dev/zero @/out.png|1|/dev/zero: not an XWD file
info @|1|@: is a directory
info @/missing.xwd|1|@/missing.xwd: no such file
info @/signature.png|1|@/signature.png: a PNG file, not XWD
info @/picture.gif|1|@/picture.gif: a GIF file, not XWD
convert @/picture.gif @/out.png|1|@/picture.gif: a GIF file; xwdconv reads PNG, PNM and XWD files
convert @/signature.png @/out.xwd|1|@/signature.png: file ends early
info @/grey.pgm|1|@/grey.pgm: a PNM file, not XWD
convert @/colour.png|2|usage:
--depth|2|usage:
EOF

# A failed conversion leaves an existing OUTPUT as it was.
printf 'old contents\n' > "$work/keep.png"
"$xwdconv" convert "$work/truncated.xwd" "$work/keep.png" 2>/dev/null
[ "$(cat "$work/keep.png")" = "old contents" ] && pass || fail "a failed conversion changed the existing OUTPUT"
# A successful one replaces it, and leaves no temporary file beside it.
if "$xwdconv" convert "$sample" "$work/keep.png" && [ "$(head -c 4 "$work/keep.png" | tail -c 3)" = PNG ] &&
   [ -z "$(ls "$work" | grep 'keep.png.tmp' || true)" ]; then pass; else fail "successful conversion over an existing OUTPUT"; fi

help="$("$xwdconv" --help)"
[[ "$help" == *"convert [--to FORMAT]"*"INPUT OUTPUT"* && "$help" == *"png (.png)"* && "$help" == *"xwd (.xwd)"* ]] &&
  pass || fail "--help lacks the command forms or the formats table"
version="$(sed -n 's/^project(xwdfilter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ "$("$xwdconv" --version)" = "xwdconv $version" ] && pass || fail "--version"
# What goes to standard output must get there: a full device fails the run.
for args in "info $sample" "info --header $sample" "--help" "convert --to png $sample -"; do
  # shellcheck disable=SC2086
  err="$("$xwdconv" $args 2>&1 >/dev/full)"
  [ $? -eq 1 ] && [ "$err" = "xwdconv: standard output: no space left on device" ] &&
    pass || fail "xwdconv $args > /dev/full: '$err'"
done

# ---- Command line: checked whole before any file is opened (exit 2) ----------
# The input is a FIFO nobody writes to: opening it would hang, so a run that
# comes back at once has read nothing.
mkfifo "$work/stall.xwd"
while IFS='|' read -r args words; do
  [ -n "$args" ] || continue
  args="${args//@/$work}"
  rm -f "$work"/out.*
  # shellcheck disable=SC2086
  err="$(timeout 60 "$xwdconv" $args 2>&1 >/dev/null)"
  status=$?
  if [ "$status" -eq 2 ] && [[ "$err" == *"$words"* ]] && ! ls "$work" | grep -qE '^out\.'; then pass
  else fail "xwdconv $args: exit $status, stderr '${err%%$'\n'*}', want 2 and '$words'"; fi
done <<'EOF'
convert --depth 2 @/stall.xwd @/out.xwd|--depth 2: an XWD file is written at 1, 4, 8, 16, 24 or 32
convert --depth 3 @/stall.xwd @/out.xwd|--depth 3:
convert --depth 15 @/stall.xwd @/out.xwd|--depth 15:
convert --depth 33 @/stall.xwd @/out.xwd|--depth 33:
convert --depth=12 @/stall.xwd @/out.xwd|--depth 12:
convert --depth eight @/stall.xwd @/out.xwd|--depth needs a number of bits per pixel
convert @/stall.xwd @/out.xwd --depth|--depth needs a value
convert --x10 --depth 16 @/stall.xwd @/out.xwd|X10 files hold 1, 4 or 8
convert --depth 24 --x10 @/stall.xwd @/out.xwd|X10 files hold 1, 4 or 8
convert --depth 8 @/stall.xwd @/out.png|--depth applies to XWD output only, not png
convert --x10 @/stall.xwd @/out.ppm|--x10 applies to XWD output only, not ppm
convert --to pgm --depth 8 @/stall.xwd -|--depth applies to XWD output only, not pgm
convert @/stall.xwd -|standard output needs its format named: --to
convert @/stall.xwd @/out.gif|unknown output type
convert --to gif @/stall.xwd @/out.png|--to gif: not a format xwdconv writes
convert --to png @/stall.xwd @/out.xwd|out.xwd: its name asks for xwd, not --to png
convert @/stall.xwd @/out.png @/out.ppm|several inputs need their output format named
convert @/stall.xwd|convert needs an OUTPUT, or --to FORMAT
convert --to png @/stall.xwd - @/other.xwd|"-" cannot be one of several INPUTs
convert --to xwd @/stall.xwd|its output would replace it
convert --to png --out @ @/stall.xwd @/folder.png/stall.xwd|would both be written to
info --to png @/stall.xwd|apply to convert only
convert --header @/stall.xwd @/out.png|--header applies to info only
convert --frobnicate @/stall.xwd @/out.png|unknown option --frobnicate
convert --x10=yes @/stall.xwd @/out.xwd|--x10 takes no value
convert --frobnicate=1 @/stall.xwd @/out.png|unknown option --frobnicate
convert --to= @/stall.xwd @/out.png|--to needs a value
convert --to png -|standard input has no name to write an output beside
frobnicate @/stall.xwd|unknown command frobnicate
EOF

# An empty argument names no file, as INPUT or as OUTPUT.
for at in 1 2; do
  argv=(convert "$work/stall.xwd" "$work/out.png")
  argv[$at]=''
  err="$(timeout 60 "$xwdconv" "${argv[@]}" 2>&1 >/dev/null)"
  [ $? -eq 2 ] && [[ "$err" == *"an empty argument is no file name"* ]] && pass || fail "empty operand $at: '$err'"
done

# Format names in any case, as extensions are.
"$xwdconv" convert --to PNG "$sample" "$work/upper.png" && [ "$(head -c 4 "$work/upper.png" | tail -c 3)" = PNG ] &&
  pass || fail "--to PNG"

# "--" ends the options: names that look like options are files.
cp "$sample" "$work/-odd.xwd"
if (cd "$work" && "$xwdconv" convert -- -odd.xwd --x10.png) && [ "$(head -c 4 "$work/--x10.png" | tail -c 3)" = PNG ]; then
  pass; else fail "-- does not end the options"; fi

is_png() { [ "$(head -c 4 "$1" 2>/dev/null | tail -c 3)" = PNG ]; }
# No temporary file of ours left in a folder.
no_temporary() { ! ls -A "$1" | grep -q '^\.xwdconv-'; }

# ---- Names reach the disk as given ---------------------------------------------
names="$work/names"
mkdir -p "$names"
latin1=$'caf\xe9'
long="$(printf 'n%.0s' $(seq 251))"   # with ".png", 255 bytes: the longest name a folder holds
"$xwdconv" convert "$sample" "$names/$latin1.png" && is_png "$names/$latin1.png" &&
  [ "$(ls -A "$names")" = "$latin1.png" ] && pass || fail "a name that is not UTF-8 did not reach the disk unchanged"
"$xwdconv" convert "$names/$latin1.png" "$names/$latin1.ppm" && [ "$(head -c 2 "$names/$latin1.ppm")" = P6 ] &&
  pass || fail "an input whose name is not UTF-8"
"$xwdconv" convert "$sample" "$names/$long.png" && is_png "$names/$long.png" && no_temporary "$names" &&
  pass || fail "an OUTPUT name of 255 bytes"
mkdir -p "$names/$latin1"
"$xwdconv" convert --depth 8 "$sample" "$names/$latin1/$latin1.xwd" && [ "$(ls -A "$names/$latin1")" = "$latin1.xwd" ] &&
  "$xwdconv" info "$names/$latin1/$latin1.xwd" >/dev/null && pass || fail "an XWD file in a folder whose name is not UTF-8"

# ---- Existing OUTPUTs: permissions kept, links written through -------------------
keep="$work/keep"
mkdir -p "$keep/sub"
for mode in 600 640 444; do
  printf 'old\n' > "$keep/mode$mode.png"
  chmod "$mode" "$keep/mode$mode.png"
  "$xwdconv" convert "$sample" "$keep/mode$mode.png" && is_png "$keep/mode$mode.png" &&
    [ "$(stat -c %a "$keep/mode$mode.png")" = "$mode" ] && pass || fail "an existing OUTPUT of mode $mode lost it"
done
# As root, an existing OUTPUT keeps its owner too.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  printf 'old\n' > "$keep/owned.png"
  chown nobody "$keep/owned.png"
  "$xwdconv" convert "$sample" "$keep/owned.png" && is_png "$keep/owned.png" &&
    [ "$(stat -c %U "$keep/owned.png")" = nobody ] && pass || fail "an existing OUTPUT lost its owner"
fi
(umask 027 && "$xwdconv" convert "$sample" "$keep/new.png") && [ "$(stat -c %a "$keep/new.png")" = 640 ] &&
  pass || fail "a new OUTPUT does not get the permissions the umask leaves"
printf 'old\n' > "$keep/target.png"
ln -s target.png "$keep/link.png"
ln -s sub/new.png "$keep/dangling.png"
for link in link.png:target.png dangling.png:sub/new.png; do
  name="${link%%:*}"; target="${link#*:}"
  "$xwdconv" convert "$sample" "$keep/$name" && [ -L "$keep/$name" ] && [ "$(readlink "$keep/$name")" = "$target" ] &&
    is_png "$keep/$target" && pass || fail "conversion onto the link $name did not write $target"
done
# A file with two names: both see the new picture.
printf 'old\n' > "$keep/first.png"
ln -f "$keep/first.png" "$keep/second.png"
"$xwdconv" convert "$sample" "$keep/second.png" && [ "$keep/first.png" -ef "$keep/second.png" ] && is_png "$keep/first.png" &&
  pass || fail "a hard-linked OUTPUT lost its other name"
no_temporary "$keep" && no_temporary "$keep/sub" && pass || fail "temporary files left in $keep"

# Permissions as a user other than root sees them (root writes anything):
# an existing OUTPUT the user may not write is refused and left as it was;
# one the user may write, in a folder where no file can be made, is written
# in place. The user runs copies of xwdconv, the filter and the kernel, in
# a folder of its own (scripts/lib/other_user.sh).
if other_user_start; then
  other_user_copy "$xwdconv" "$build/bin/libxwdfilter.so" "$build/bin/libxwdkernel.so"
  user_xwdconv="$other_user_bin/xwdconv"
  perm="$other_user_dir/perm"
  mkdir -p "$perm/closed" "$perm/tmp"
  printf 'old\n' > "$perm/readonly.png"
  printf 'old\n' > "$perm/closed/open.png"
  cp "$sample" "$perm/in.xwd"
  [ "$(id -u)" = 0 ] && chown -R nobody "$perm"
  chmod 444 "$perm/readonly.png"
  chmod 644 "$perm/closed/open.png"
  chmod 555 "$perm/closed"
  err="$("${as_user[@]}" "$user_xwdconv" convert "$perm/in.xwd" "$perm/readonly.png" 2>&1)"
  [ $? -eq 1 ] && [[ "$err" == *"readonly.png: permission denied"* ]] && [ "$(cat "$perm/readonly.png")" = old ] &&
    no_temporary "$perm" && pass || fail "a read-only OUTPUT: '$err', now '$(head -c 4 "$perm/readonly.png")'"
  "${as_user[@]}" env TMPDIR="$perm/tmp" "$user_xwdconv" convert "$perm/in.xwd" "$perm/closed/open.png" &&
    is_png "$perm/closed/open.png" && [ "$(stat -c %a "$perm/closed/open.png")" = 644 ] && no_temporary "$perm/tmp" &&
    pass || fail "a writable OUTPUT in a read-only folder was not written"
  err="$("${as_user[@]}" "$user_xwdconv" convert "$perm/in.xwd" "$perm/closed/new.png" 2>&1)"
  [ $? -eq 1 ] && [ "$err" = "xwdconv: $perm/closed/new.png: permission denied" ] &&
    pass || fail "a new OUTPUT in a read-only folder: '$err'"
  chmod 755 "$perm/closed"
  # A writable file of another user's in a sticky folder (as /tmp is) may
  # be written though it may not be replaced.
  mkdir -p "$perm/sticky"
  printf 'old\n' > "$perm/sticky/shared.png"
  chmod 666 "$perm/sticky/shared.png"
  chmod 1777 "$perm/sticky"
  "${as_user[@]}" env TMPDIR="$perm/tmp" "$user_xwdconv" convert "$perm/in.xwd" "$perm/sticky/shared.png" &&
    is_png "$perm/sticky/shared.png" && no_temporary "$perm/sticky" && no_temporary "$perm/tmp" &&
    pass || fail "a writable OUTPUT of another user's in a sticky folder was not written"
else
  skip_many 4 "permissions as another user: $other_user_why"
fi

# ---- Standard input and output, pipes and FIFOs: each read once ------------------
"$xwdconv" convert "$sample" "$work/want.png"
mkfifo "$work/fifo.xwd"
{ printf 'abc'; cat "$sample"; } > "$work/offset.xwd"
# how the input reaches xwdconv | the command (writes $work/pipe.png)
while IFS='|' read -r how command; do
  [ -n "$how" ] || continue
  rm -f "$work/pipe.png"
  # A FIFO's writer writes it once: a second open by the reader would hang.
  (cat "$sample" > "$work/fifo.xwd" &)
  if timeout 60 bash -c "$command" && cmp -s "$work/want.png" "$work/pipe.png"; then pass
  else fail "$how: not the same PNG as from the file"; [ -p "$work/fifo.xwd" ] && timeout 2 cat "$work/fifo.xwd" >/dev/null; fi
done <<EOF
standard input|cat "$sample" | "$xwdconv" convert - "$work/pipe.png"; true < "$work/fifo.xwd"
standard output|"$xwdconv" convert --to png "$sample" - > "$work/pipe.png"; true < "$work/fifo.xwd"
both|"$xwdconv" convert --to png - - < "$sample" > "$work/pipe.png"; true < "$work/fifo.xwd"
process substitution|"$xwdconv" convert <(cat "$sample") "$work/pipe.png"; true < "$work/fifo.xwd"
FIFO|"$xwdconv" convert "$work/fifo.xwd" "$work/pipe.png"
/dev/stdout to a file|"$xwdconv" convert --to png "$sample" /dev/stdout > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdout to a pipe|"$xwdconv" convert "$sample" /dev/stdout --to png | cat > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdout after other output|{ printf 'hi\n'; "$xwdconv" convert --to png "$sample" /dev/stdout; } > "$work/pipe.raw"; [ "\$(head -c 2 "$work/pipe.raw")" = hi ] && tail -c +4 "$work/pipe.raw" > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdin read from where it stands|{ dd bs=3 count=1 of=/dev/null status=none; "$xwdconv" convert /dev/stdin "$work/pipe.png"; } < "$work/offset.xwd"; true < "$work/fifo.xwd"
/dev/fd/3 appended to|printf 'hi\n' > "$work/pipe.raw"; "$xwdconv" convert --to png "$sample" /dev/fd/3 3>> "$work/pipe.raw"; [ "\$(head -c 2 "$work/pipe.raw")" = hi ] && tail -c +4 "$work/pipe.raw" > "$work/pipe.png"; true < "$work/fifo.xwd"
EOF
(cat "$sample" > "$work/fifo.xwd" &)
line="$(timeout 60 "$xwdconv" info "$work/fifo.xwd")"
[ "${line#*: }" = "$("$xwdconv" info "$sample" | sed 's/^[^:]*: //')" ] && pass || fail "info of a FIFO: '$line'"
err="$(printf 'nothing\n' | "$xwdconv" convert - "$work/out.png" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == "xwdconv: standard input: not an XWD file"* ]] && [ ! -e "$work/out.png" ] &&
  pass || fail "a bad picture on standard input: '$err'"
err="$("$xwdconv" convert - "$work/out.png" 2>&1 < "$work")"
[ $? -eq 1 ] && [ "$err" = "xwdconv: standard input: cannot read: is a directory" ] &&
  pass || fail "standard input that cannot be read: '$err'"
# A stream is read up to where its picture ends: a writer that goes on
# sending (or never closes, `tail -f`) does not keep the copy growing. Every
# sample (XY and Z pixmaps, colormaps), a PNG and binary PNM files (a
# comment in the header; one that ends it, through its newline),
# each followed by zeros without end, give what the file gives.
"$xwdconv" convert "$sample" "$work/stream.xwd" --depth 24 && "$xwdconv" convert "$sample" "$work/stream.png" &&
  "$xwdconv" convert "$sample" "$work/stream.pam"
printf 'P5\n# made here\n2 1\n255\n\x10\x20' > "$work/stream.pgm"
printf 'P6 1 1 255# ends the header\n\x10\x20\x30' > "$work/stream-hash.ppm"
for f in "$root"/samples/*.xwd "$work"/stream.{png,pam,pgm} "$work/stream-hash.ppm"; do
  rm -f "$work/file.ppm"
  "$xwdconv" convert --to ppm "$f" "$work/file.ppm"
  if [ -e "$work/file.ppm" ] && timeout 60 bash -c '{ cat "$1"; cat /dev/zero; } | "$2" convert --to ppm - "$3"' _ "$f" "$xwdconv" "$work/stream.ppm" &&
     cmp -s "$work/file.ppm" "$work/stream.ppm"; then pass; else fail "$(basename "$f") followed by endless zeros"; fi
done
# A comment that ends a PNM header runs to its newline, as netpbm reads it:
# no sample comes from it.
[ "$("$xwdconv" convert --to ppm "$work/stream-hash.ppm" - | tail -c 3 | od -An -tx1 | tr -d ' ')" = 102030 ] &&
  pass || fail "a comment ending a PNM header was read as samples"
# A header longer than the stream copy follows (a comment of 70,000 bytes)
# is still a valid picture: the stream is copied whole, not cut there.
{ printf 'P5\n#'; head -c 70000 /dev/zero | tr '\0' c; printf '\n2 1\n255\n\x10\x20'; } > "$work/long-comment.pgm"
"$xwdconv" convert --to ppm "$work/long-comment.pgm" "$work/file.ppm" &&
  "$xwdconv" convert --to ppm - "$work/stream.ppm" < "$work/long-comment.pgm" && cmp -s "$work/file.ppm" "$work/stream.ppm" &&
  pass || fail "a PNM header of 70,000 bytes on standard input was cut short"
# Zeros where a PNG chunk should start form no chunk type, and zeros in a
# PNM header no token: a picture cut short (a PNG's signature alone, or in
# its first chunks; a PPM in its header) followed by zeros without end is
# refused there, not copied up to the input limit.
for cut in stream.png:8 stream.png:60 stream-hash.ppm:5; do
  timeout 60 bash -c '{ head -c "$1" "$2"; cat /dev/zero; } | "$3" convert - "$4"' _ "${cut#*:}" "$work/${cut%:*}" \
    "$xwdconv" "$work/cut.png" 2>/dev/null
  [ $? -eq 1 ] && pass || fail "the first ${cut#*:} bytes of ${cut%:*} followed by endless zeros were not refused"
done
timeout 60 bash -c 'tail -c +1 -f "$1" | "$2" convert - "$3"' _ "$work/stream.xwd" "$xwdconv" "$work/tail.png" &&
  is_png "$work/tail.png" && pass || fail "an XWD file from tail -f (a writer that never closes)"

# ---- Several inputs: each converted, failures reported one a line ----------------
batch="$work/batch"
mkdir -p "$batch/out"
cp "$sample" "$batch/one.xwd"
printf 'not a picture\n' > "$batch/two.xwd"
cp "$sample" "$batch/three.xwd"
err="$("$xwdconv" convert --to png "$batch/one.xwd" "$batch/two.xwd" "$batch/three.xwd" 2>&1)"
[ $? -eq 1 ] && is_png "$batch/one.png" && is_png "$batch/three.png" && [ ! -e "$batch/two.png" ] &&
  [ "$(echo "$err" | wc -l)" -eq 1 ] && [[ "$err" == "xwdconv: $batch/two.xwd: "* ]] &&
  pass || fail "several inputs beside themselves: '$err'"
"$xwdconv" convert --to ppm --out "$batch/out" "$batch/one.xwd" "$batch/three.xwd" &&
  [ "$(ls "$batch/out" | tr '\n' ' ')" = "one.ppm three.ppm " ] && pass || fail "several inputs into --out"
err="$("$xwdconv" convert --to ppm --out "$batch/none" "$batch/one.xwd" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"$batch/none: no such folder"* ]] && pass || fail "--out of a missing folder: '$err'"

# ---- info of files the load refuses: exit 1, nothing on stdout --------------------
# make_x11 FIELD=VALUE... > FILE: a 4 x 2 8-bit ZPixmap with its 8 pixel
# bytes (set pixels=N for another count), fields by their header names.
make_x11() {
  xwd_python -c 'import sys, xwdfile as x
fields = dict(pixmap_format=x.Z_PIXMAP, pixmap_depth=8, pixmap_width=4, pixmap_height=2, byte_order=x.MSB,
              bitmap_unit=32, bitmap_bit_order=x.MSB, bitmap_pad=32, bits_per_pixel=8, bytes_per_line=4,
              bits_per_rgb=8, window_width=4, window_height=2)
pixels = 8
for arg in sys.argv[1:]:
    key, value = arg.split("=")
    if key == "pixels": pixels = int(value)
    else: fields[key] = int(value)
sys.stdout.buffer.write(x.x11_header(**fields)[:100] + bytes(pixels))' "$@"
}
make_x11 > "$work/good.xwd"
make_x11 pixmap_width=0 > "$work/width0.xwd"
make_x11 ncolors=257 > "$work/ncolors.xwd"
make_x11 bitmap_pad=24 > "$work/pad24.xwd"
make_x11 pixmap_format=3 > "$work/format3.xwd"
make_x11 pixels=0 > "$work/nodata.xwd"
xwd_python -c 'import sys, xwdfile as x
sys.stdout.buffer.write(x.x10_header(0, 9, 1, 4, 2) + bytes(64))' > "$work/x10planes.xwd"
while IFS='|' read -r file words; do
  [ -n "$file" ] || continue
  out="$("$xwdconv" info "$work/$file" 2>"$work/err")"
  status=$?
  if [ $status -eq 1 ] && [ -z "$out" ] && grep -F "$work/$file: " "$work/err" | grep -qF "$words"; then pass
  else fail "info $file: exit $status, stdout '$out', stderr '$(cat "$work/err")', want '$words'"; fi
done <<'EOF'
width0.xwd|not an XWD file, or a layout the filter does not read (status -9)
ncolors.xwd|(status -9)
pad24.xwd|(status -9)
format3.xwd|(status -9)
x10planes.xwd|(status -9)
nodata.xwd|file ends early (status -7)
EOF
[ "$("$xwdconv" info "$work/good.xwd")" = "$work/good.xwd: X11, 4 x 2, 8 bits per pixel, 8 bytes of image, compression None" ] &&
  pass || fail "info of a small valid file"
out="$("$xwdconv" info "$work/good.xwd" "$work/width0.xwd" "$work/good.xwd" 2>/dev/null)"
[ $? -eq 1 ] && [ "$(echo "$out" | wc -l)" -eq 2 ] && pass || fail "info goes on after a refused file"

# info --header of a refused file still shows its fields, for debugging it.
out="$("$xwdconv" info --header "$work/pad24.xwd" 2>/dev/null)"
[ $? -eq 1 ] && [[ "$out" == *"refused; its header as stored:"* ]] && echo "$out" | grep -qE '^  bitmap_pad: +24$' &&
  pass || fail "info --header of a refused file: '$out'"

# info --header: every field by name with the value stored at its offset.
for f in "$root"/samples/*.xwd; do
  [ "$(be32 "$f" 4)" = 7 ] || continue
  dump="$("$xwdconv" info --header "$f")"
  missing=""
  i=0
  for field in header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset byte_order \
               bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line visual_class red_mask \
               green_mask blue_mask bits_per_rgb colormap_entries ncolors window_width window_height window_x \
               window_y window_bdrwidth; do
    echo "$dump" | grep -qE "^  $field: +$(be32 "$f" $((i * 4)))( |\$)" || missing="$missing $field"
    i=$((i + 1))
  done
  echo "$dump" | grep -q '^  window_name: ' || missing="$missing window_name"
  [ -z "$missing" ] && pass || fail "info --header $(basename "$f") lacks or misreads:$missing"
done

# ---- Out of memory, full disk, file size limit, signals ---------------------------
# A 12000 x 12000 grey PNG of 140 KB: its picture does not fit in 400 MB.
python3 -c 'import struct, sys, zlib
w = h = 12000
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
z = zlib.compressobj(9)
idat = b"".join(z.compress(bytes(w + 1)) for _ in range(h)) + z.flush()
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                        chunk(b"IDAT", idat) + chunk(b"IEND", b""))' > "$work/huge.png"
mkdir -p "$work/oom"
err="$(ulimit -v 400000; "$xwdconv" convert "$work/huge.png" "$work/oom/out.xwd" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == "xwdconv: $work/huge.png: out of memory" ]] && [ -z "$(ls -A "$work/oom")" ] &&
  pass || fail "out of memory: '$err'"
# 256 x 256 pixels of many colours: 192 KB as PPM, 256 KB as a 32-bit XWD.
python3 -c 'import sys
sys.stdout.buffer.write(b"P6\n256 256\n255\n" + bytes((x * 7 + y * 3) % 256 for y in range(256) for x in range(768)))' \
  > "$work/noise.ppm"
# Past the file size limit a write fails (SIGXFSZ is ignored) and the
# conversion with it.
mkdir -p "$work/fsize"
err="$(ulimit -f 20; "$xwdconv" convert --depth 32 "$work/noise.ppm" "$work/fsize/out.xwd" 2>&1;
       ulimit -f 2; "$xwdconv" convert "$work/huge.png" "$work/fsize/out.png" 2>&1)"
[ -z "$(ls -A "$work/fsize")" ] && [ "$(echo "$err" | grep -c 'file too large')" -eq 2 ] &&
  pass || fail "past the file size limit: '$err', left $(ls -A "$work/fsize")"

# A full disk: a 64 KB tmpfs (needs root to mount), too small for either picture.
mkdir -p "$work/full"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  for ext in xwd ppm; do
    err="$("$xwdconv" convert "$work/noise.ppm" "$work/full/out.$ext" 2>&1)"
    [ $? -eq 1 ] && [[ "$err" == "xwdconv: $work/full/out.$ext: "*"no space left on device" ]] &&
      [ -z "$(ls -A "$work/full")" ] && pass || fail "full disk, .$ext: '$err', left $(ls -A "$work/full")"
  done
  # Standard output is fine; the temporary folder it is staged in is full.
  err="$(TMPDIR="$work/full" "$xwdconv" convert --to ppm "$work/noise.ppm" - 2>&1 >/dev/null)"
  [ "$err" = "xwdconv: standard output: no space left on device in the temporary folder $work/full" ] &&
    [ -z "$(ls -A "$work/full")" ] && pass || fail "full temporary folder: '$err'"
  umount "$work/full"
else
  skip "full disk: cannot mount a small tmpfs"
fi

# A reader that leaves early ends the run by SIGPIPE, silently, as it ends
# other programs; 192 KB of output fill the pipe before it goes.
mkdir -p "$work/pipetmp"
err="$(TMPDIR="$work/pipetmp" "$xwdconv" convert --to ppm "$work/noise.ppm" - 2>"$work/pipe.err" | head -c 10 >/dev/null;
       echo "exit ${PIPESTATUS[0]}$(cat "$work/pipe.err")")"
[ "$err" = "exit 141" ] && [ -z "$(ls -A "$work/pipetmp")" ] && pass || fail "a reader that left early: '$err'"

# INT, TERM and HUP while the input is still arriving, or while the output
# waits for its reader: the temporary files go, and xwdconv dies of the signal.
mkfifo "$work/unread.png"
signal_results="$(python3 - "$xwdconv" "$sample" "$work" <<'EOF'
import os, signal, subprocess, sys, time
xwdconv, sample, work = sys.argv[1:]
data = open(sample, "rb").read()
cases = [(name, "-", work + "/sig.png") for name in ("INT", "TERM", "HUP", "USR1", "ALRM")]
cases.append(("TERM", sample, work + "/unread.png"))
for name, source, output in cases:
    tmp = work + "/sigtmp"
    os.makedirs(tmp, exist_ok=True)
    sig = getattr(signal, "SIG" + name)
    child = subprocess.Popen([xwdconv, "convert", "--to", "png", source, output], stdin=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=tmp), stderr=subprocess.DEVNULL,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    child.stdin.write(data[: len(data) // 2])
    child.stdin.flush()
    deadline = time.monotonic() + 60  # until the temporary file is there
    while not os.listdir(tmp) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    had = os.listdir(tmp)
    child.send_signal(sig)
    code = child.wait(60)
    child.stdin.close()
    left = os.listdir(tmp) + [n for n in os.listdir(work) if n == "sig.png"]
    ok = had and code == -sig and not left
    print("ok" if ok else "SIG%s with %s: exit %s, temporary %s, left %s" % (name, source, code, had, left))
EOF
)"
[ "$(echo "$signal_results" | wc -l)" -eq 6 ] || fail "the signal cases did not all run: '$signal_results'"
while read -r result; do
  [ "$result" = ok ] && pass || fail "$result"
done <<< "$signal_results"

# ---- Which filter library ----------------------------------------------------
mkdir -p "$work/alone"
cp "$xwdconv" "$work/alone/xwdconv"
filter="$build/bin/libxwdfilter.so"
err="$("$work/alone/xwdconv" info "$sample" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"cannot load the filter"* ]] && pass || fail "no filter beside the program: '$err'"
"$work/alone/xwdconv" --filter "$filter" info "$sample" >/dev/null && pass || fail "--filter PATH"
# A bare name is the file in the current folder, not a search of the
# loader's path (where the build's own library would be found instead).
cp "$filter" "$work/alone/own-filter.so"
(cd "$work/alone" && ./xwdconv --filter own-filter.so info "$sample" >/dev/null) && pass || fail "--filter NAME in the current folder"
err="$(cd "$work" && "$xwdconv" --filter libxwdfilter.so info "$sample" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"./libxwdfilter.so"* ]] && pass || fail "--filter NAME found a library elsewhere: '$err'"
XWD_FILTER_LIBRARY="$filter" "$work/alone/xwdconv" info "$sample" >/dev/null && pass || fail "XWD_FILTER_LIBRARY"

# ---- Installed package -------------------------------------------------------
prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >/dev/null; then
  for f in include/xwdfilter/xwd_filter.h include/xwdfilter/xwd_kernel.h lib/libxwdfilter.so lib/libxwdkernel.so \
           bin/xwdconv lib/pkgconfig/xwdfilter.pc lib/cmake/xwdfilter/xwdfilterConfig.cmake \
           lib/cmake/xwdfilter/xwdfilterConfigVersion.cmake lib/cmake/xwdfilter/xwdfilterTargets.cmake; do
    [ -e "$prefix/$f" ] && pass || fail "not installed: $f"
  done
  want="$("$xwdconv" info "$sample")"
  [ "$("$prefix/bin/xwdconv" info "$sample")" = "$want" ] && pass || fail "installed xwdconv does not find its filter"

  # An outside CMake project: find_package, the kernel target, the headers, the filter's path.
  pkgbuild="$work/package-build"
  if cmake -S "$root/tests/package" -B "$pkgbuild" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
     cmake --build "$pkgbuild" >/dev/null; then
    line="$("$pkgbuild/probe_file" "$sample")"
    [[ "$want" == *"$(echo "$line" | awk '{print $1}'), $(echo "$line" | awk '{print $2}' | sed 's/x/ x /')"* ]] &&
      pass || fail "outside project probe: '$line' vs '$want'"
  else
    fail "outside CMake project does not configure or build against the installed package"
  fi
  # The version file refuses another major version.
  if cmake -S "$root/tests/package" -B "$work/package-v2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
       -DXWD_WANT_VERSION=2.0 >/dev/null 2>&1; then fail "find_package(xwdfilter 2.0) accepted 1.x"; else pass; fi

  # The same program through pkg-config.
  if have pkg-config; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    filterlib="$(pkg-config --variable=filterlibrary xwdfilter)"
    # shellcheck disable=SC2046
    if cc -o "$work/probe_pc" "$root/tests/package/probe_file.c" -DXWD_FILTER_PATH="\"$filterlib\"" \
         $(pkg-config --cflags --libs xwdfilter) -ldl &&
       [ "$(LD_LIBRARY_PATH="$prefix/lib" "$work/probe_pc" "$sample")" = "$line" ]; then pass
    else fail "pkg-config build of the probe program"; fi
  else
    skip "pkg-config not installed"
  fi
else
  fail "cmake --install"
fi

suite_summary
