#!/usr/bin/env bash
# X11 files that xwdconv saves, opened by the other XWD readers: a colour
# picture, a 16-colour one, a grey one, a black-and-white one, a single
# pixel, a single row and a palette PNG using 4 of its 256 entries, each
# saved at depths 1, 4, 8, 16, 24 and 32, must show the pixels our own
# decode of the same file gives:
#   - xwud on screens of depth 24, 16 and 8 of this suite's own Xvfb, each
#     window dumped back with xwd (scripts/readers/xwud_screen.sh):
#       24-bit screen: exactly; 16-bit saves within one level (xwud widens
#         5 and 6-bit channels its own way, whatever the colormap says);
#       16-bit screen: within one 5-bit step (xwud asks the default
#         colormap for each colour and the server rounds down: a dump xwd
#         makes of that same screen comes back just as dark);
#       8-bit PseudoColor screen, with -new (without it xwud hangs when the
#         default colormap cannot take every colour, as it does with dumps
#         xwd made of that screen): within one level; a save of more than
#         256 colours is refused there ("not large enough to hold all
#         colors"), as a dump of a 24-bit screen showing it is;
#   - ImageMagick's convert, GraphicsMagick's gm convert, netpbm's xwdtopnm
#     and GIMP's XWD loader, exactly, but for xwdtopnm and GIMP at depth 16:
#     within one level, as they read a dump xwd makes of a 16-bit screen
#     (they scale 5 and 6-bit channels by multiplying and cutting, not
#     through the colormap, which ImageMagick, GraphicsMagick and we follow);
#     xwdtopnm skips depth 24 (it reads the bytes of every 3-byte LSBFirst
#     pixel in the wrong order, whoever wrote the file and whatever its bit
#     order) and GIMP depth 4 (it has no reader for 4-bit ZPixmaps).
# Ends with a table of what each reader showed at each depth ("6/7": 6 of
# 7 pictures; "+1r": one more refused as expected). A reader that
# is not installed skips its checks. Uses the build scripts/test.sh made
# (build/, or $XWD_BUILD_DIR; $XWD_READERS_BUILD_DIR for one of its own).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/xvfb.sh"
suite_name="readers suite"
build="${XWD_READERS_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
readers="$root/scripts/readers"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"

suite_workdir
suite_on_exit xvfb_stop

# Every check also leaves a line "READER DEPTH ok|FAIL|skip" for the table.
results="$work/results"
: >"$results"
note() { echo "$1 $2 $3" >>"$results"; }

# compare NAME READER DEPTH WANT.ppm HAVE.pnm [compare_ppm options]: one check.
compare() {
  local name="$1" reader="$2" depth="$3" want="$4" have_file="$5" why
  shift 5
  if why="$(python3 "$readers/compare_ppm.py" "$want" "$have_file" "$@" 2>&1)"; then
    pass; note "$reader" "$depth" ok
  else
    fail "$name: $why"; note "$reader" "$depth" FAIL
  fi
}

refused() { fail "$1: refused: $4"; note "$2" "$3" FAIL; }

# ---- The pictures and their saves ----------------------------------------------

python3 "$readers/make_pictures.py" "$work"
pictures="colour.ppm palette16.ppm grey.pgm bilevel.pbm dot.ppm row.ppm indexed.png"
depths="1 4 8 16 24 32"
saves=""
for picture in $pictures; do
  for depth in $depths; do
    name="${picture%.*}-$depth"
    if "$xwdconv" convert "$work/$picture" "$work/$name.xwd" --depth "$depth" &&
       "$xwdconv" convert "$work/$name.xwd" "$work/$name.ours.ppm"; then
      saves="$saves $name"
    else
      fail "$name: xwdconv cannot save or read back $picture at depth $depth"
    fi
  done
done
count=$(echo $saves | wc -w)
depth_of() { echo "${1##*-}"; }
# xwdtopnm and GIMP widen 5 and 6-bit channels their own way.
scaling_tolerance() { [ "$1" = 16 ] && echo 1 || echo 0; }

# ---- xwud on screens of depth 24, 16 and 8 ----------------------------------------
# One server, its three screens checked at once, each by its own shell.

if ! { have Xvfb && have xwud && have xwd && have xwininfo; }; then
  skip_many $((count * 3)) "xwud checks: Xvfb, xwud, xwd or xwininfo not installed"
elif ! xvfb_start -screen 0 640x480x24 -screen 1 640x480x16 -screen 2 640x480x8; then
  fail "Xvfb does not start: $xvfb_error"
else
  screen_jobs=""
  for screen in 0:24 1:16 2:8; do
    bash "$readers/xwud_screen.sh" "$xvfb_display.${screen%:*}" "${screen#*:}" "$xwdconv" "$work" $saves \
      >"$work/screen${screen%:*}.out" 2>&1 &
    screen_jobs="$screen_jobs $!"
  done
  suite_on_exit 'for job in $screen_jobs; do kill "$job" 2>/dev/null; done'
  for job in $screen_jobs; do wait "$job"; done
  for screen in 0 1 2; do
    # "ok|FAIL|skip DEPTH SCREEN-DEPTH [why]" lines, one per save.
    while read -r status depth screen_depth why; do
      case "$status" in
        ok | refused) pass ;;
        *) fail "$why" ;;
      esac
      note "xwud-$screen_depth" "$depth" "$status"
    done <"$work/screen$screen.out"
  done
fi

# ---- ImageMagick, GraphicsMagick, netpbm -----------------------------------------

for name in $saves; do
  depth="$(depth_of "$name")"
  saved="$work/$name.xwd"
  reference="$work/$name.ours.ppm"
  if ! have convert; then
    :
  elif convert "$saved" -depth 8 "ppm:$work/im.ppm" 2>"$work/im.err"; then
    compare "ImageMagick $name" ImageMagick "$depth" "$reference" "$work/im.ppm"
  else
    refused "ImageMagick $name" ImageMagick "$depth" "$(head -c 200 "$work/im.err")"
  fi
  if ! have gm; then
    :
  elif gm convert "$saved" -depth 8 "ppm:$work/gm.ppm" 2>"$work/gm.err"; then
    compare "GraphicsMagick $name" GraphicsMagick "$depth" "$reference" "$work/gm.ppm"
  else
    refused "GraphicsMagick $name" GraphicsMagick "$depth" "$(head -c 200 "$work/gm.err")"
  fi
  if ! have xwdtopnm; then
    :
  elif [ "$depth" = 24 ]; then
    skip "xwdtopnm $name: xwdtopnm misreads 3-byte LSBFirst pixels, whatever the bit order"
    note xwdtopnm "$depth" skip
  elif timeout 60 xwdtopnm "$saved" >"$work/netpbm.pnm" 2>"$work/netpbm.err"; then
    compare "xwdtopnm $name" xwdtopnm "$depth" "$reference" "$work/netpbm.pnm" --tolerance="$(scaling_tolerance "$depth")"
  else
    refused "xwdtopnm $name" xwdtopnm "$depth" "$(head -c 200 "$work/netpbm.err")"
  fi
done
have convert || skip_many "$count" "ImageMagick not installed"
have gm || skip_many "$count" "GraphicsMagick not installed"
have xwdtopnm || skip_many "$count" "netpbm not installed"

# ---- GIMP's loader: one batch loads every save -----------------------------------

gimp_saves=""
for name in $saves; do [ "$(depth_of "$name")" != 4 ] && gimp_saves="$gimp_saves $name"; done
if ! have gimp-console-2.10; then
  skip_many "$(echo $gimp_saves | wc -w)" "GIMP's loader (optional): gimp-console-2.10 not installed"
else
  # Each file flattened onto white (a picture that came in transparent
  # shows); a file the loader refuses writes no PNM, and the batch goes on.
  script="(define (load-one in out)
            (catch #f
              (let* ((image (car (file-xwd-load RUN-NONINTERACTIVE in in)))
                     (layer (car (gimp-image-flatten image))))
                (file-pnm-save RUN-NONINTERACTIVE image layer out out 1)
                (gimp-image-delete image))))"
  for name in $gimp_saves; do
    script="$script (load-one \"$work/$name.xwd\" \"$work/$name.gimp.pnm\")"
  done
  timeout 600 gimp-console-2.10 -i -d -f -b "$script" -b '(gimp-quit 0)' >"$work/gimp.err" 2>&1
  for name in $gimp_saves; do
    if [ -s "$work/$name.gimp.pnm" ]; then
      depth="$(depth_of "$name")"
      compare "GIMP $name" GIMP "$depth" "$work/$name.ours.ppm" "$work/$name.gimp.pnm" --tolerance="$(scaling_tolerance "$depth")"
    else
      refused "GIMP $name" GIMP "$(depth_of "$name")" "$(grep -i "$name" "$work/gimp.err" | head -c 200)"
    fi
  done
fi

# ---- What each reader showed, by save depth ---------------------------------------

awk -v depths="$depths" '
  { key = $1 SUBSEP $2; total[key]++; if ($3 == "ok") ok[key]++
    if ($3 == "skip" || $3 == "refused") skipped[key]++; if ($3 == "refused") refusals[key]++
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  END {
    split(depths, d, " ")
    printf "%-16s", "saved at depth"; for (i = 1; i in d; i++) printf "%8s", d[i]; print ""
    for (r = 1; r <= n; r++) {
      printf "%-16s", order[r]
      for (i = 1; i in d; i++) {
        key = order[r] SUBSEP d[i]
        cell = !(key in total) ? "-" : skipped[key] == total[key] ? "skip" : (ok[key] + 0) "/" (total[key] - skipped[key])
        if (refusals[key]) cell = cell "+" refusals[key] "r"
        printf "%8s", cell
      }
      print ""
    }
  }' "$results"

suite_summary
