#!/usr/bin/env bash
# End-to-end checks of xwdconv:
#   - info on the bundled samples against the fields of their headers;
#   - XWD to PNG/PNM against ImageMagick's (or netpbm's) decoding of the same file;
#   - PNG/PNM to XWD read back by ImageMagick, X10 and 16-bit saves by our own filter;
#   - "--", standard output that fails (the words of every other failure, the
#     command line's refusals and stream ends: xwdconv_program_tests);
#   - names that are not UTF-8 or 255 bytes long, kept permissions, links;
#   - standard input and output, pipes, FIFOs, several inputs, --out;
#   - info of files the load refuses, info --header;
#   - out of memory, a full disk, the file size limit, INT/TERM/HUP;
#   - choosing the filter library (--filter, XWD_FILTER_LIBRARY).
# Uses the build scripts/test.sh made (build/, or $XWD_BUILD_DIR;
# $XWD_XWDCONV_BUILD_DIR for one of its own).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/other_user.sh"
# Test files are written through the scripts' picture writers
# (scripts/corpus/xwdfile.py and pictures.py).
xwd_python() { PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/scripts/corpus" python3 "$@"; }
suite_name="xwdconv suite"
build="${XWD_XWDCONV_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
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
    bpp="$(be32 "$f" 44)"; [ "$bpp" = 1 ] && bpp="1 bit" || bpp="$bpp bits"
    want="X11, $(be32 "$f" 16) x $(be32 "$f" 20), depth $(be32 "$f" 12), $bpp per pixel, $(( $(be32 "$f" 48) * $(be32 "$f" 20) * planes )) bytes of image, compression None"
  else
    w="$(be32 "$f" 20)"; h="$(be32 "$f" 24)"; planes="$(be32 "$f" 12)"
    want="X10, $w x $h, depth $planes, $(( (planes * w + 31) / 32 * 4 * h )) bytes of image, compression None"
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

# The pixels of small crafted files (16-bit by depth, a 24-bit row padded
# past 3 bytes a pixel, a depth-8 XYBitmap): xwdconv_program_tests.

# ---- PNG and PNM to XWD ------------------------------------------------------
if have convert; then
  # 48 x 32 pixels, every one a colour of its own.
  xwd_python -c 'import pictures, sys
pictures.write_pnm(sys.argv[1], "P6", 48, 32, 255,
                   b"".join(bytes((x * 5, y * 8, (x * 3 + y * 4) % 256)) for y in range(32) for x in range(48)))' \
    "$work/colour.ppm"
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
colour.png||X11, 48 x 32, depth 24|im|0
colour.png|--depth 32|X11, 48 x 32, depth 24, 32 bits per pixel, 6144 bytes|im|0
colour.png|--depth 16|X11, 48 x 32, depth 16|own|7
colour.png|--x10|X10, 48 x 32, depth 8|own|48
palette.png||X11, 48 x 32, depth 8|im|1
palette.png|--depth 4|X11, 48 x 32, depth 4|im|1
palette.png|--x10 --depth 4|X10, 48 x 32, depth 4|own|0
grey.png||X11, 48 x 32, depth 8|im|1
bilevel.png||X11, 48 x 32, depth 1|im|1
bilevel.png|--x10|X10, 48 x 32, depth 1|own|0
colour.ppm||X11, 48 x 32, depth 24|im|0
grey16.pgm||X11, 48 x 32, depth 8|im|1
ascii.pbm||X11, 4 x 2, depth 1|im|1
ascii.pgm||X11, 3 x 2, depth 8|im|1
ascii.ppm||X11, 2 x 1, depth 8|im|1
comment.ppm||X11, 2 x 1, depth 8|im|1
alpha.pam||X11, 2 x 1, depth 8|im|1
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

# The failures' words, the command line's refusals, --help and --version,
# and where a stream's picture ends are checked in-process by
# xwdconv_program_tests (tools/xwdconv/tests/program_test.cpp).

# What goes to standard output must get there: a full device fails the run.
for args in "info $sample" "info --header $sample" "--help" "convert --to png $sample -o -"; do
  # shellcheck disable=SC2086
  err="$("$xwdconv" $args 2>&1 >/dev/full)"
  [ $? -eq 1 ] && [ "$err" = "xwdconv: standard output: no space left on device" ] &&
    pass || fail "xwdconv $args > /dev/full: '$err'"
done

mkfifo "$work/stall.xwd"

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
  other_user_copy "$xwdconv" "$build/bin/"libxwdfilter.so* "$build/bin/"libxwdkernel.so*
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
standard output|"$xwdconv" convert --to png "$sample" -o - > "$work/pipe.png"; true < "$work/fifo.xwd"
both|"$xwdconv" convert --to png - -o - < "$sample" > "$work/pipe.png"; true < "$work/fifo.xwd"
process substitution|"$xwdconv" convert <(cat "$sample") "$work/pipe.png"; true < "$work/fifo.xwd"
FIFO|"$xwdconv" convert "$work/fifo.xwd" "$work/pipe.png"
/dev/stdout to a file|"$xwdconv" convert --to png "$sample" -o /dev/stdout > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdout to a pipe|"$xwdconv" convert "$sample" -o /dev/stdout --to png | cat > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdout after other output|{ printf 'hi\n'; "$xwdconv" convert --to png "$sample" -o /dev/stdout; } > "$work/pipe.raw"; [ "\$(head -c 2 "$work/pipe.raw")" = hi ] && tail -c +4 "$work/pipe.raw" > "$work/pipe.png"; true < "$work/fifo.xwd"
/dev/stdin read from where it stands|{ dd bs=3 count=1 of=/dev/null status=none; "$xwdconv" convert /dev/stdin "$work/pipe.png"; } < "$work/offset.xwd"; true < "$work/fifo.xwd"
/dev/fd/3 appended to|printf 'hi\n' > "$work/pipe.raw"; "$xwdconv" convert --to png "$sample" -o /dev/fd/3 3>> "$work/pipe.raw"; [ "\$(head -c 2 "$work/pipe.raw")" = hi ] && tail -c +4 "$work/pipe.raw" > "$work/pipe.png"; true < "$work/fifo.xwd"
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
# A writer that never closes (`tail -f`) does not hold the run: the stream
# is read up to where its picture ends. Every sample (XY and Z pixmaps,
# colormaps) followed by zeros without end gives what the file gives (the
# other stream ends are checked in-process by xwdconv_program_tests).
for f in "$root"/samples/*.xwd; do
  rm -f "$work/file.ppm"
  "$xwdconv" convert "$f" "$work/file.ppm"
  if [ -e "$work/file.ppm" ] && timeout 60 bash -c '{ cat "$1"; cat /dev/zero; } | "$2" convert - "$3"' _ "$f" "$xwdconv" "$work/stream.ppm" &&
     cmp -s "$work/file.ppm" "$work/stream.ppm"; then pass; else fail "$(basename "$f") followed by endless zeros"; fi
done
# An X10 file ends where its header says too (its 8-byte colormap entries,
# rows padded to 32 bits).
"$xwdconv" convert "$sample" "$work/x10.xwd" --x10 --depth 8 && "$xwdconv" convert "$work/x10.xwd" "$work/file.ppm" &&
  timeout 60 bash -c '{ cat "$1"; cat /dev/zero; } | "$2" convert - "$3"' _ "$work/x10.xwd" "$xwdconv" "$work/stream.ppm" &&
  cmp -s "$work/file.ppm" "$work/stream.ppm" && pass || fail "an X10 file followed by endless zeros"
"$xwdconv" convert "$sample" "$work/stream.xwd" --depth 24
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
# Two inputs with --to, and --out of a missing folder: xwdconv_program_tests.

# ---- info of files the load refuses: exit 1, nothing on stdout --------------------
# (X11 files: xwdconv_program_tests.) An X10 file of 9 planes:
xwd_python -c 'import sys, xwdfile as x
sys.stdout.buffer.write(x.x10_header(0, 9, 1, 4, 2) + bytes(64))' > "$work/x10planes.xwd"
out="$("$xwdconv" info "$work/x10planes.xwd" 2>"$work/err")"
status=$?
if [ $status -eq 1 ] && [ -z "$out" ] && grep -F "$work/x10planes.xwd: " "$work/err" | grep -qF "(status -9)"; then pass
else fail "info x10planes.xwd: exit $status, stdout '$out', stderr '$(cat "$work/err")'"; fi
# An X10 XYFormat file of 3 planes, 5 x 2: 24 bytes of image, every plane
# counted; cut to 20, told from its header's sizes.
xwd_python -c 'import sys, xwdfile as x
sys.stdout.buffer.write(x.x10_header(0, 3, 0, 5, 2) + bytes(int(sys.argv[1])))' 24 > "$work/x10xy.xwd"
head -c 60 "$work/x10xy.xwd" > "$work/x10cut.xwd"
[ "$("$xwdconv" info "$work/x10xy.xwd")" = "$work/x10xy.xwd: X10, 5 x 2, depth 3, 24 bytes of image, compression None" ] &&
  pass || fail "info of an X10 XYFormat file counts every plane"
err="$("$xwdconv" info "$work/x10cut.xwd" 2>&1 >/dev/null)"
[ $? -eq 1 ] && [[ "$err" == *"x10cut.xwd: file ends early: its header, colormap and image need 64 bytes, the file has 60"* ]] &&
  pass || fail "info of a cut X10 file: '$err'"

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
  # Masks in hex beside the decimal.
  offset=56
  for mask in red_mask green_mask blue_mask; do
    value="$(be32 "$f" $offset)"
    echo "$dump" | grep -qE "^  $mask: +$value \(0x$(printf %x "$value")\)\$" || missing="$missing $mask-in-hex"
    offset=$((offset + 4))
  done
  [ -z "$missing" ] && pass || fail "info --header $(basename "$f") lacks or misreads:$missing"
done

# ---- Out of memory, full disk, file size limit, signals ---------------------------
# A 12000 x 12000 grey PNG of 140 KB: its picture does not fit in 400 MB.
xwd_python "$root/scripts/corpus/pictures.py" png "$work/huge.png" 12000 12000 8 0 "$(printf '00%.0s' $(seq 12000))" 12000 9
mkdir -p "$work/oom"
err="$(ulimit -v 400000; "$xwdconv" convert "$work/huge.png" "$work/oom/out.xwd" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == "xwdconv: $work/huge.png: out of memory" ]] && [ -z "$(ls -A "$work/oom")" ] &&
  pass || fail "out of memory: '$err'"
# 256 x 256 pixels of many colours: 192 KB as PPM, 256 KB as a 32-bit XWD.
xwd_python -c 'import pictures, sys
pictures.write_pnm(sys.argv[1], "P6", 256, 256, 255, bytes((x * 7 + y * 3) % 256 for y in range(256) for x in range(768)))' \
  "$work/noise.ppm"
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
  err="$(TMPDIR="$work/full" "$xwdconv" convert --to ppm "$work/noise.ppm" -o - 2>&1 >/dev/null)"
  [ "$err" = "xwdconv: standard output: no space left on device in the temporary folder $work/full" ] &&
    [ -z "$(ls -A "$work/full")" ] && pass || fail "full temporary folder: '$err'"
  umount "$work/full"
else
  skip "full disk: cannot mount a small tmpfs"
fi

# A reader that leaves early ends the run by SIGPIPE, silently, as it ends
# other programs; 192 KB of output fill the pipe before it goes.
mkdir -p "$work/pipetmp"
err="$(TMPDIR="$work/pipetmp" "$xwdconv" convert --to ppm "$work/noise.ppm" -o - 2>"$work/pipe.err" | head -c 10 >/dev/null;
       echo "exit ${PIPESTATUS[0]}$(cat "$work/pipe.err")")"
[ "$err" = "exit 141" ] && [ -z "$(ls -A "$work/pipetmp")" ] && pass || fail "a reader that left early: '$err'"

# INT, TERM and HUP while the input is still arriving, or while the output
# waits for its reader: the temporary files go, and xwdconv dies of the signal.
# Each child gets the signal under test at its default disposition, whatever
# this shell inherited (nohup ignores HUP); the last case runs xwdconv with
# HUP ignored, as nohup does, and expects the conversion to finish.
mkfifo "$work/unread.png"
signal_results="$(python3 - "$xwdconv" "$sample" "$work" <<'EOF'
import os, signal, subprocess, sys, time
xwdconv, sample, work = sys.argv[1:]
data = open(sample, "rb").read()
cases = [(name, "-", work + "/sig.png", signal.SIG_DFL) for name in ("INT", "TERM", "HUP", "USR1", "ALRM")]
cases.append(("TERM", sample, work + "/unread.png", signal.SIG_DFL))
cases.append(("HUP", "-", work + "/sig.png", signal.SIG_IGN))
for name, source, output, disposition in cases:
    tmp = work + "/sigtmp"
    os.makedirs(tmp, exist_ok=True)
    sig = getattr(signal, "SIG" + name)
    child = subprocess.Popen([xwdconv, "convert", source, output], stdin=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=tmp), stderr=subprocess.DEVNULL,
                             preexec_fn=lambda: signal.signal(sig, disposition))
    child.stdin.write(data[: len(data) // 2])
    child.stdin.flush()
    deadline = time.monotonic() + 60  # until the temporary file is there
    while not os.listdir(tmp) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    had = os.listdir(tmp)
    child.send_signal(sig)
    if disposition == signal.SIG_IGN:
        child.stdin.write(data[len(data) // 2 :])
    child.stdin.close()
    code = child.wait(60)
    left = os.listdir(tmp) + [n for n in os.listdir(work) if n == "sig.png"]
    if disposition == signal.SIG_IGN:
        ok = had and code == 0 and left == ["sig.png"]
        os.remove(output)
    else:
        ok = had and code == -sig and not left
    print("ok" if ok else "SIG%s (%s) with %s: exit %s, temporary %s, left %s" %
          (name, "ignored" if disposition == signal.SIG_IGN else "default", source, code, had, left))
EOF
)"
[ "$(echo "$signal_results" | wc -l)" -eq 7 ] || fail "the signal cases did not all run: '$signal_results'"
while read -r result; do
  [ "$result" = ok ] && pass || fail "$result"
done <<< "$signal_results"

# ---- Which filter library ----------------------------------------------------
mkdir -p "$work/alone"
cp "$xwdconv" "$work/alone/xwdconv"
filter="$build/bin/libxwdfilter.so"
err="$("$work/alone/xwdconv" info "$sample" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"cannot load the filter"*"tried:"*"$work/alone/libxwdfilter.so (no such file)"* &&
                "$err" == *"--filter PATH or XWD_FILTER_LIBRARY=PATH"* ]] && pass ||
  fail "no filter beside the program: '$err'"
"$work/alone/xwdconv" --filter "$filter" info "$sample" >/dev/null && pass || fail "--filter PATH"
# A bare name is the file in the current folder, not a search of the
# loader's path (where the build's own library would be found instead).
cp "$filter" "$work/alone/own-filter.so"
(cd "$work/alone" && ./xwdconv --filter own-filter.so info "$sample" >/dev/null) && pass || fail "--filter NAME in the current folder"
err="$(cd "$work" && "$xwdconv" --filter libxwdfilter.so info "$sample" 2>&1)"
[ $? -eq 1 ] && [[ "$err" == *"./libxwdfilter.so"* ]] && pass || fail "--filter NAME found a library elsewhere: '$err'"
XWD_FILTER_LIBRARY="$filter" "$work/alone/xwdconv" info "$sample" >/dev/null && pass || fail "XWD_FILTER_LIBRARY"

# The installed package (cmake --install, find_package, pkg-config) is
# checked by the package suite.

suite_summary
