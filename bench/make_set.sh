#!/usr/bin/env bash
# Makes the PNG bench set: six kinds of screen at 2048x1536 and 4096x4096,
# as XWD files, in $XWD_BENCH_BUILD/png-set (default build-bench/png-set).
# Nothing of it is committed; each file is made again only when missing.
#
#   desktop  an Xvfb screen: a flat background, windows of text, small clients
#   tiled    the bundled 24-bit sample tiled, as a patterned desktop
#   photo    a photograph full screen (mate-backgrounds' TwoWings.jpg)
#   web      a page as a browser shows it: white, columns of text, four photographs
#   pseudo8  the photograph as an 8-bit screen of 200 colours (a palette file)
#   screen16 the page on a 16-bit (5-6-5) screen
#
#   bash bench/make_set.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/lib/xvfb.sh"
set_data="$build/png-set"
photos=/usr/share/backgrounds/mate/nature
for tool in Xvfb xwd xsetroot xmessage xclock xlogo xcalc display convert; do
  command -v "$tool" >/dev/null || { echo "make_set: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done
[ -s "$photos/TwoWings.jpg" ] || { echo "make_set: needs the photographs of mate-backgrounds (apt-get install mate-backgrounds)" >&2; exit 1; }
bench_build xwdconv xwdfilter
mkdir -p "$set_data"
bench_x_session

# A picture of WxH from a photograph: scaled to cover, centred, cut.
cover() { convert "$1" -resize "$2^" -gravity center -extent "$2" -depth 8 "$3"; }

# An Xvfb screen of SIZE and DEPTH showing KIND, dumped with xwd -root.
xscreen() {  # SIZE DEPTH KIND OUT
  local w=${1%x*} h=${1#*x} x y i=0 pw ph
  xvfb_start -screen 0 "${1}x$2" || { echo "make_set: no Xvfb: $xvfb_error" >&2; return 1; }
  export DISPLAY=$xvfb_display
  if [ "$3" = desktop ]; then
    # A flat background, windows of text and small clients.
    xsetroot -solid '#2e3440'
    for ((y = 0; y + 500 <= h; y += 760)); do
      for ((x = 0; x + 600 <= w; x += 680)); do
        case $((i % 5)) in
          0 | 3) xmessage -geometry 640x720+$((x + 10))+$((y + 10)) -file "$root/README.md" ;;
          1) xclock -geometry 400x400+$((x + 40))+$((y + 60)) -update 3600 ;;
          2) xmessage -geometry 600x700+$((x + 20))+$((y + 30)) -file "$root/docs/design.md" ;;
          4) xcalc -geometry 400x600+$((x + 30))+$((y + 40)) ;;
        esac >/dev/null 2>&1 &
        clients+=($!)
        i=$((i + 1))
      done
    done
    xlogo -geometry 300x300+$((w - 320))+$((h - 320)) >/dev/null 2>&1 & clients+=($!)
  elif [ "$3" = root ]; then
    display -window root "$work/web.png" || true  # it sets the background, then fails to show itself
  else
    # A page: white, a bar, columns of text, four photographs.
    pw=$((w * 3 / 10)); ph=$((h * 2 / 9))
    xsetroot -solid white
    xmessage -bg '#3b5998' -fg white -bw 0 -geometry ${w}x$((h / 16))+0+0 "News of the day" >/dev/null 2>&1 & clients+=($!)
    for ((x = w / 40; x + w / 5 < w * 6 / 10; x += w / 5 + w / 60)); do
      xmessage -bg white -fg '#202020' -bw 0 -geometry $((w / 5))x$((h * 8 / 10))+$x+$((h / 10)) \
        -file "$root/docs/design.md" >/dev/null 2>&1 & clients+=($!)
    done
    y=$((h / 10))
    for photo in TwoWings LadyBird Storm Garden; do
      cover "$photos/$photo.jpg" "${pw}x${ph}" "$work/$photo.png"
      display -borderwidth 0 -geometry +$((w * 64 / 100))+$y "$work/$photo.png" >/dev/null 2>&1 & clients+=($!)
      y=$((y + ph + h / 50))
    done
  fi
  sleep 3
  xwd -root -silent >"$4"
  if [ ${#clients[@]} -gt 0 ]; then
    kill "${clients[@]}" 2>/dev/null || true
    wait "${clients[@]}" 2>/dev/null || true
  fi
  clients=()
  xvfb_stop
}

for size in 2048x1536 4096x4096; do
  at() { echo "$set_data/$1-$size.xwd"; }
  [ -s "$(at desktop)" ] || xscreen "$size" 24 desktop "$(at desktop)"
  [ -s "$(at web)" ] || xscreen "$size" 24 web "$(at web)"
  if [ ! -s "$(at screen16)" ]; then
    # The page shown as the root window's background on a 16-bit server
    # (while ImageMagick's display keeps a window open, xwd -root dumps it
    # at depth 24).
    convert "$(at web)" -depth 8 "$work/web.png"
    xscreen "$size" 16 root "$(at screen16)"
  fi
  if [ ! -s "$(at tiled)" ]; then
    convert "$root/samples/xvfb-24.xwd" -write mpr:tile +delete -size "$size" tile:mpr:tile -depth 8 "$work/t.ppm"
    "$bin/xwdconv" convert --depth 24 "$work/t.ppm" "$(at tiled)"
  fi
  if [ ! -s "$(at photo)" ] || [ ! -s "$(at pseudo8)" ]; then
    cover "$photos/TwoWings.jpg" "$size" "$work/photo.ppm"
    "$bin/xwdconv" convert --depth 24 "$work/photo.ppm" "$(at photo)"
    convert "$work/photo.ppm" -dither FloydSteinberg -colors 200 -depth 8 "$work/pseudo.ppm"
    "$bin/xwdconv" convert --depth 8 "$work/pseudo.ppm" "$(at pseudo8)"
  fi
done
ls -l "$set_data"
