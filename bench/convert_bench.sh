#!/usr/bin/env bash
# Times xwdconv's XWD to PNG against GraphicsMagick's `gm convert` on screen
# dumps: 4096x4096 Xvfb screens at depths 8, 16 and 24 showing X clients,
# text and a picture, dumped with `xwd -root`, and the bundled samples tiled
# over 4096x4096 at the same depths. Prints, per depth, the median
# time, the output size and the peak memory of each, and xwdconv's peak
# memory on a short and a tall file (the conversion streams, so the height
# must not matter).
#
#   bash bench/convert_bench.sh [ROUNDS]     (default 5 rounds)
#
# XWD_BENCH_BUILD names the build folder (default build-bench/), the screens
# are kept in its convert-data/ and made again only when missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/lib/xvfb.sh"
data="$build/convert-data"
for tool in gm Xvfb xwd xdpyinfo xsetroot xmessage xcalc xclock xlogo xfontsel display convert bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "convert_bench: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done

bench_build xwdconv xwdfilter make_bench_file
mkdir -p "$data"
bench_x_session

# ---- Screens ---------------------------------------------------------------
# A desktop: a flat background, a grid of windows of text and of the small
# X clients, and one 1200x900 picture of gradients and shapes.
fill_screen() {
  local x y i=0
  export DISPLAY=$display
  xsetroot -solid '#3a6ea5'
  convert -size 1200x900 gradient:'#204080-#f0c060' \
          -fill '#e04040' -draw 'circle 300,300 300,120' -fill '#40c040' -draw 'rectangle 600,200 1100,700' \
          -fill white -pointsize 64 -draw "text 80,820 'xwdconv benchmark screen'" "$work/picture.png"
  display -visual default -geometry +2800+3100 -borderwidth 0 "$work/picture.png" >/dev/null 2>&1 & clients+=($!)
  for y in 0 1000 2000 3000; do
    for x in 0 700 1400 2100 2800 3500; do
      [ "$y" -ge 3000 ] && [ "$x" -ge 2800 ] && continue
      case $((i % 6)) in
        0) xmessage -geometry 560x900+$((x + 20))+$((y + 20)) -file "$root/README.md" ;;
        1) xcalc -geometry 400x600+$((x + 40))+$((y + 60)) ;;
        2) xclock -geometry 500x500+$((x + 30))+$((y + 30)) -update 3600 ;;
        3) xlogo -geometry 500x500+$((x + 50))+$((y + 100)) ;;
        4) xmessage -geometry 600x700+$((x + 10))+$((y + 150)) -file "$root/bench/README.md" ;;
        5) xfontsel -geometry 600x400+$((x + 20))+$((y + 200)) ;;
      esac >/dev/null 2>&1 &
      clients+=($!)
      i=$((i + 1))
    done
  done
  sleep 3
}

make_screen() {
  local depth=$1
  xvfb_start -screen 0 "4096x4096x$depth" || { echo "convert_bench: Xvfb gives no depth-$depth screen" >&2; return 1; }
  display=$xvfb_display
  fill_screen
  DISPLAY=$display xwd -root -silent > "$data/screen-$depth.xwd"
  kill "${clients[@]}" 2>/dev/null || true
  clients=()
  xvfb_stop
}

for depth in 8 16 24; do
  [ -s "$data/screen-$depth.xwd" ] || make_screen "$depth"
done

# The bundled samples tiled over 4096x4096 (the 8-bit screen's for depth 8,
# the 24-bit screen's for 16 and 24), saved by xwdconv at each depth: a
# picture that repeats across every row, as a tiled desktop does.
for depth in 8 16 24; do
  [ -s "$data/tiled-$depth.xwd" ] && continue
  sample="$root/samples/xvfb-$([ "$depth" = 8 ] && echo 8 || echo 24).xwd"
  convert "$sample" -write mpr:tile +delete -size 4096x4096 tile:mpr:tile -depth 8 "$work/tiled.ppm"
  "$bin/xwdconv" convert --depth "$depth" "$work/tiled.ppm" "$data/tiled-$depth.xwd"
done

# ---- Timing -----------------------------------------------------------------

ours=("$bin/xwdconv" convert)
theirs=(gm convert)

bench_machine
echo "$(gm version | head -1 | cut -d' ' -f1-3), $(zlib_version=$(pkg-config --modversion zlib 2>/dev/null) && echo "zlib $zlib_version")"
echo
echo "| 4096x4096 picture | xwdconv | gm convert | speed-up | xwdconv PNG | gm PNG | size ratio | xwdconv peak | gm peak |"
echo "|---|---|---|---|---|---|---|---|---|"
screen_ratios=()
tiled_ratios=()
for picture in screen-8 screen-16 screen-24 tiled-8 tiled-16 tiled-24; do
  in="$data/$picture.xwd"
  cat "$in" >/dev/null
  a="$(for _ in $(seq "$rounds"); do seconds "${ours[@]}" "$in" "$work/ours.png"; done | median)"
  b="$(for _ in $(seq "$rounds"); do seconds "${theirs[@]}" "$in" "$work/gm.png"; done | median)"
  sa=$(stat -c %s "$work/ours.png"); sb=$(stat -c %s "$work/gm.png")
  ra="$(peak_kib "${ours[@]}" "$in" "$work/ours.png")"; rb="$(peak_kib "${theirs[@]}" "$in" "$work/gm.png")"
  kind="$(file -b "$work/ours.png" | cut -d, -f3 | sed 's/^ //')"
  ratio="$(echo "scale=4; $sa / $sb" | bc)"
  case $picture in screen-*) screen_ratios+=("$ratio") ;; *) tiled_ratios+=("$ratio") ;; esac
  echo "| ${picture/-/ } | ${a} s | ${b} s | $(echo "scale=1; $b / $a" | bc)x | $sa B ($kind) | $sb B | $(echo "scale=2; $sa / $sb" | bc) | $(mib "$ra") MiB | $(mib "$rb") MiB |"
done
echo
mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.3f", s / NR }'; }
echo "Mean size ratio (xwdconv / gm): screens $(mean "${screen_ratios[@]}"), tiled $(mean "${tiled_ratios[@]}")"

# ---- Memory by height --------------------------------------------------------
# Pseudo-random 8-bit pixels, 4096 wide: a short and a 64-times taller file.
for h in 256 16384; do
  [ -s "$data/tall-$h.xwd" ] || "$bin/make_bench_file" z8 4096 "$h" "$data/tall-$h.xwd"
done
for ext in png ppm; do
  short="$(peak_kib "${ours[@]}" "$data/tall-256.xwd" "$work/tall.$ext")"
  tall="$(peak_kib "${ours[@]}" "$data/tall-16384.xwd" "$work/tall.$ext")"
  echo "Peak memory, XWD to ${ext^^} 4096x256 / 4096x16384: $(mib "$short") MiB / $(mib "$tall") MiB"
done
