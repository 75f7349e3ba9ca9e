#!/usr/bin/env bash
# End-to-end checks of xwdconv and of the installed package:
#   - info on the bundled samples against the fields of their headers;
#   - XWD to PNG/PNM against ImageMagick's (or netpbm's) decoding of the same file;
#   - PNG/PNM to XWD read back by ImageMagick, X10 and 16-bit saves by our own filter;
#   - error paths: words, status numbers, exit codes, and no OUTPUT left behind;
#   - choosing the filter library (--filter, XWD_FILTER_LIBRARY);
#   - cmake --install into a temporary prefix, used by an outside CMake project
#     (tests/package) and through pkg-config.
# Builds in build-xwdconv/ (or $XWD_XWDCONV_BUILD_DIR).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${XWD_XWDCONV_BUILD_DIR:-$root/build-xwdconv}"
if ! log="$(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo 2>&1 &&
            cmake --build "$build" --target xwdconv xwdfilter 2>&1)"; then
  echo "$log"
  echo "xwdconv suite: the build failed"
  exit 1
fi
xwdconv="$build/bin/xwdconv"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "skip: $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# Largest difference between two files byte by byte (the size when their
# lengths differ, so a mismatch never passes as a small error).
maxdiff() {
  perl -e 'local $/; open A, "<:raw", $ARGV[0] or die; open B, "<:raw", $ARGV[1] or die;
           my ($a, $b) = (<A>, <B>); if (length $a != length $b) { print 9999; exit }
           my @a = unpack "C*", $a; my @b = unpack "C*", $b; my $m = 0;
           for (0 .. $#a) { my $d = abs($a[$_] - $b[$_]); $m = $d if $d > $m } print $m' "$1" "$2"
}

# Pixels of a picture file as 8-bit RGB, decoded by ImageMagick.
im_rgb() { convert "$1" -depth 8 "rgb:$2" 2>/dev/null; }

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
    want="X11, $(be32 "$f" 16) x $(be32 "$f" 20), $(be32 "$f" 12) bits per pixel, $(( $(be32 "$f" 48) * $(be32 "$f" 20) )) bytes of image, compression None"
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
  perl -e 'my ($depth, @px) = @ARGV;
           my @h = (100, 7, 2, $depth, 2, 1, 0, 0, 32, 0, 32, 16, 4, 4,
                    $depth == 15 ? (0x7C00, 0x3E0, 0x1F) : (0xF800, 0x7E0, 0x1F), 8, 0, 0, 2, 1, 0, 0, 0);
           print pack("N25", @h), pack("v2", map { hex } @px)' "$@"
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

# ---- PNG and PNM to XWD ------------------------------------------------------
if have convert; then
  # 48 x 32 pixels, every one a colour of its own.
  perl -e 'print "P6\n48 32\n255\n"; for $y (0..31) { for $x (0..47) { print pack "C3", $x * 5, $y * 8, ($x * 3 + $y * 4) % 256 } }' \
    > "$work/colour.ppm"
  convert "$work/colour.ppm" "$work/colour.png"
  convert "$work/colour.png" -colors 16 "$work/palette.png"
  convert "$work/colour.png" -colorspace Gray "$work/grey.png"
  convert "$work/grey.png" -threshold 50% -type bilevel "$work/bilevel.png"
  convert "$work/grey.png" -depth 16 "$work/grey16.pgm"
  printf 'P1\n# a comment\n4 2\n1 0 1 0\n0101\n' > "$work/ascii.pbm"
  printf 'P2\n3 2\n15\n0 7 15\n15 8 1\n' > "$work/ascii.pgm"
  printf 'P3\n2 1 255\n255 0 0  0 0 255\n' > "$work/ascii.ppm"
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
[ -e "$work/colour.png" ] || cp "$sample" "$work/colour.png"  # any readable input

# arguments | exit code | words on stderr ("@" is the work folder)
while IFS='|' read -r args code words; do
  [ -n "$args" ] || continue
  args="${args//@/$work}"
  words="${words//@/$work}"
  rm -f "$work"/out.*
  # shellcheck disable=SC2086
  err="$("$xwdconv" $args 2>&1 >/dev/null)"
  status=$?
  [ "$status" -eq "$code" ] || fail "xwdconv $args: exit $status, want $code"
  case "$err" in *"$words"*) pass ;; *) fail "xwdconv $args: stderr '$err' lacks '$words'" ;; esac
  leftovers="$(ls "$work" | grep -E '^out\.' || true)"
  [ -z "$leftovers" ] && pass || fail "xwdconv $args left $leftovers behind"
done <<'EOF'
convert @/missing.xwd @/out.png|1|@/missing.xwd: cannot open the file (status -10)
convert @/text.xwd @/out.png|1|@/text.xwd: not an XWD file
convert @/text.xwd @/out.png|1|(status -9)
convert @/truncated.xwd @/out.png|1|@/truncated.xwd: file ends early (status -7)
convert @/short-header.xwd @/out.ppm|1|file ends early (status -7)
convert @/colour.png @/out.xwd --depth 12|1|@/out.xwd: unsupported bits per pixel (status -27)
convert @/colour.png @/out.xwd --x10 --depth 24|1|unsupported bits per pixel (status -27)
convert @/text.xwd @/out.gif|2|unknown output type
info @/missing.xwd|1|@/missing.xwd: cannot open the file (status -10)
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

"$xwdconv" --help | grep -q 'xwdconv .*convert INPUT OUTPUT' && pass || fail "--help"
version="$(sed -n 's/^project(xwdfilter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ "$("$xwdconv" --version)" = "xwdconv $version" ] && pass || fail "--version"

# ---- Which filter library ----------------------------------------------------
mkdir -p "$work/alone"
cp "$xwdconv" "$work/alone/xwdconv"
filter="$build/bin/libxwdfilter.so"
err="$("$work/alone/xwdconv" info "$sample" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"cannot load the filter"* ]] && pass || fail "no filter beside the program: '$err'"
"$work/alone/xwdconv" --filter "$filter" info "$sample" >/dev/null && pass || fail "--filter PATH"
XWD_FILTER_LIBRARY="$filter" "$work/alone/xwdconv" info "$sample" >/dev/null && pass || fail "XWD_FILTER_LIBRARY"

# ---- Installed package -------------------------------------------------------
prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >/dev/null; then
  for f in include/xwdfilter/xwd_filter.h include/xwdfilter/xwd_kernel.h lib/libxwdfilter.so lib/libxwdkernel.so \
           bin/xwdconv lib/pkgconfig/xwdfilter.pc lib/cmake/xwdfilter/xwdfilterConfig.cmake \
           lib/cmake/xwdfilter/xwdfilterConfigVersion.cmake lib/cmake/xwdfilter/xwdfilterTargets.cmake; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  pass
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

echo "xwdconv suite: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
