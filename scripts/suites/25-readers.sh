#!/usr/bin/env bash
# X11 files that xwdconv saves, opened by the other XWD readers: a colour
# picture, a 16-colour one, a grey one, a black-and-white one, a single
# pixel, a single row and a palette PNG using 4 of its 256 entries, each
# saved at depths 1, 4, 8, 16, 24 and 32, must show the pixels our own
# decode of the same file gives:
#   - xwud, shown under this suite's own Xvfb and dumped back with xwd (within
#     one 8-bit level: the screen's visual may round); xwud wants a visual of
#     the file's depth, so 16-bit saves go to a second screen of depth 16;
#     palette saves are shown once more on an 8-bit PseudoColor screen,
#     through the file's colormap (-new: without it xwud hangs when the
#     screen's default colormap cannot take every colour, its own fault,
#     which the files xwd dumps from that screen meet as well);
#   - ImageMagick's convert and GraphicsMagick's gm convert, exactly (depth
#     16 within one level: 5- and 6-bit channels may be widened by
#     replication or by division);
#   - netpbm's xwdtopnm, exactly, except at depth 24, which it skips: it
#     reads the bytes of every 3-byte LSBFirst pixel in the wrong order, whoever
#     wrote the file (red and blue swapped when bitmap_pad is 8, worse above);
#   - GIMP's XWD loader when gimp-console-2.10 is installed (it has no reader
#     for 4-bit ZPixmap files, so depth 4 is left out).
# A reader that is not installed skips its checks. Uses the build
# scripts/test.sh made (build/, or $XWD_BUILD_DIR; $XWD_READERS_BUILD_DIR for
# one of its own).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/xvfb.sh"
suite_name="readers suite"
build="${XWD_READERS_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
readers="$root/scripts/readers"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"

suite_workdir
xwud_pid=""
suite_on_exit xvfb_stop
suite_on_exit stop_xwud

# compare NAME WANT.ppm HAVE.pnm [compare_ppm options]: one check.
compare() {
  local name="$1" want="$2" have_file="$3" why
  shift 3
  if why="$(python3 "$readers/compare_ppm.py" "$want" "$have_file" "$@" 2>&1)"; then pass; else fail "$name: $why"; fi
}

# ---- xwud under our own X server -----------------------------------------------
# Screen 0 of depth 24, screen 1 of depth 16 and screen 2 of depth 8
# (PseudoColor); empty $display when Xvfb does not start.
display=""

# xwud_window SCREEN: the id of xwud's window once it is viewable; empty
# when xwud has exited.
xwud_window() {
  local id
  for _ in $(seq 100); do
    kill -0 "$xwud_pid" 2>/dev/null || return 1
    # No window manager: xwud's window is the root's only child.
    id="$(DISPLAY="$1" xwininfo -root -children 2>/dev/null | awk '/^ +0x[0-9a-f]+ /{print $1; exit}')"
    if [ -n "$id" ] && DISPLAY="$1" xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

stop_xwud() {
  [ -n "$xwud_pid" ] && kill "$xwud_pid" 2>/dev/null && wait "$xwud_pid" 2>/dev/null
  xwud_pid=""
}

# check_xwud NAME FILE.xwd REFERENCE.ppm SCREEN [XWUD OPTIONS]: shows the
# file, dumps the window and compares the dump; dumps again for a while in
# case xwud had not yet drawn the window. A busy machine now and then turns
# a connection away ("unable to open display"): xwud is started again then.
check_xwud() {
  local name="$1" file="$2" reference="$3" screen="$display.$4" id="" why=""
  shift 4
  for _ in 1 2 3; do
    DISPLAY="$screen" xwud -in "$file" -geometry +0+0 -noclick "$@" 2>"$work/xwud.err" &
    xwud_pid=$!
    id="$(xwud_window "$screen")" && break
    stop_xwud
    grep -q "unable to open display" "$work/xwud.err" || break
  done
  if [ -z "$id" ]; then
    stop_xwud
    fail "$name: xwud shows no window: $(head -c 200 "$work/xwud.err")"
    return
  fi
  for _ in $(seq 20); do
    if DISPLAY="$screen" xwd -id "$id" -silent -out "$work/dump.xwd" 2>"$work/xwd.err" &&
       "$xwdconv" convert "$work/dump.xwd" "$work/dump.ppm" 2>"$work/xwd.err"; then
      why="$(python3 "$readers/compare_ppm.py" "$reference" "$work/dump.ppm" --tolerance=1 2>&1)" && break
    else
      why="no dump: $(head -c 200 "$work/xwd.err")"
    fi
    sleep 0.1
  done
  stop_xwud
  if [ -z "$why" ]; then pass; else fail "$name: $why"; fi
}

if have Xvfb && have xwud && have xwd && have xwininfo; then
  if xvfb_start -screen 0 640x480x24 -screen 1 640x480x16 -screen 2 640x480x8; then
    display="$xvfb_display"
  else
    fail "Xvfb does not start: $xvfb_error"
  fi
fi

# ---- The pictures and their saves ----------------------------------------------

python3 "$readers/make_pictures.py" "$work"
pictures="colour.ppm palette16.ppm grey.pgm bilevel.pbm dot.ppm row.ppm indexed.png"
depths="1 4 8 16 24 32"

saves=$(( $(echo $pictures | wc -w) * $(echo $depths | wc -w) ))
pictures_without_depth4=$(( saves - $(echo $pictures | wc -w) ))
palette_saves=$(( $(echo $pictures | wc -w) * 3 ))
have Xvfb && have xwud && have xwd && have xwininfo ||
  skip_many $(( saves + palette_saves )) "xwud checks: Xvfb, xwud, xwd or xwininfo not installed"
have convert || skip_many $saves "ImageMagick not installed"
have gm || skip_many $saves "GraphicsMagick not installed"
have xwdtopnm || skip_many $saves "netpbm not installed"
have gimp-console-2.10 || skip_many $pictures_without_depth4 "GIMP's loader (optional): gimp-console-2.10 not installed"

for picture in $pictures; do
  for depth in $depths; do
    name="${picture%.*}-$depth"
    saved="$work/$name.xwd"
    reference="$work/$name.ours.ppm"
    if ! "$xwdconv" convert "$work/$picture" "$saved" --depth "$depth" ||
       ! "$xwdconv" convert "$saved" "$reference"; then
      fail "$name: xwdconv cannot save or read back $picture at depth $depth"
      continue
    fi
    tolerance=0
    [ "$depth" = 16 ] && tolerance=1

    if [ -n "$display" ]; then
      check_xwud "xwud $name" "$saved" "$reference" "$([ "$depth" = 16 ] && echo 1 || echo 0)"
      [ "$depth" -le 8 ] && check_xwud "xwud 8-bit screen $name" "$saved" "$reference" 2 -new
    fi

    if have convert; then
      if convert "$saved" -depth 8 "ppm:$work/im.ppm" 2>"$work/im.err"; then
        compare "ImageMagick $name" "$reference" "$work/im.ppm" --tolerance=$tolerance
      else
        fail "ImageMagick $name: refused: $(head -c 200 "$work/im.err")"
      fi
    fi

    if have gm; then
      if gm convert "$saved" -depth 8 "ppm:$work/gm.ppm" 2>"$work/gm.err"; then
        compare "GraphicsMagick $name" "$reference" "$work/gm.ppm" --tolerance=$tolerance
      else
        fail "GraphicsMagick $name: refused: $(head -c 200 "$work/gm.err")"
      fi
    fi

    if have xwdtopnm; then
      if [ "$depth" = 24 ]; then
        skip "xwdtopnm $name: xwdtopnm misreads 24-bit LSBFirst pixels"
      elif timeout 20 xwdtopnm "$saved" >"$work/netpbm.pnm" 2>"$work/netpbm.err"; then
        compare "xwdtopnm $name" "$reference" "$work/netpbm.pnm" --tolerance=$tolerance
      else
        fail "xwdtopnm $name: refused: $(head -c 200 "$work/netpbm.err")"
      fi
    fi

    if have gimp-console-2.10 && [ "$depth" != 4 ]; then
      # Flattened onto white, so a picture that came in transparent shows.
      script="(let* ((image (car (file-xwd-load RUN-NONINTERACTIVE \"$saved\" \"$saved\")))
                     (layer (car (gimp-image-flatten image))))
                (file-pnm-save RUN-NONINTERACTIVE image layer \"$work/gimp.pnm\" \"$work/gimp.pnm\" 1))"
      rm -f "$work/gimp.pnm"
      if timeout 60 gimp-console-2.10 -i -d -f -b "$script" -b '(gimp-quit 0)' >"$work/gimp.err" 2>&1 &&
         [ -s "$work/gimp.pnm" ]; then
        compare "GIMP $name" "$reference" "$work/gimp.pnm" --tolerance=$tolerance
      else
        fail "GIMP $name: refused: $(tail -c 200 "$work/gimp.err")"
      fi
    fi
  done
done

suite_summary
