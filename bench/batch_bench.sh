#!/usr/bin/env bash
# Times `xwdconv convert --to png` of a batch of 24 screen dumps (2048x1536,
# 24-bit, `xwd -root` of an Xvfb desktop, each with its own background) one
# at a time (-j 1) and at once (the default: one conversion per usable
# core), on 8 cores, on 2 and on every core of this machine (taskset), and
# against -j 1 on one core (one file at a time, its PNG deflated on one
# thread). Then one large picture (the bundled 24-bit sample tiled over
# 4096x4096) and one dump, converted alone on one core and on three (its
# PNG deflated in pieces on up to three threads): time, size and peak memory.
# Rounds interleave the runs compared; prints the medians, the speed-ups,
# whether every output matched -j 1's byte for byte, and the load average
# before and after (the machine may be shared).
#
#   bash bench/batch_bench.sh [ROUNDS]     (default 5 rounds)
#
# XWD_BENCH_BUILD names the build folder (default build-bench/); the dumps
# are kept in its batch-data/ and made again only when missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/lib/xvfb.sh"
data="$build/batch-data"
for tool in Xvfb xwd xsetroot xmessage xcalc xclock xlogo display convert bc taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "batch_bench: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done

bench_build xwdconv xwdfilter
mkdir -p "$data"
bench_x_session

# ---- The dumps ---------------------------------------------------------------
# One desktop of text windows, small X clients and a picture of gradients
# and shapes; each dump gets another background colour.
make_dumps() {
  local i x
  xvfb_start -screen 0 2048x1536x24 || { echo "batch_bench: no Xvfb screen: $xvfb_error" >&2; exit 1; }
  export DISPLAY=$xvfb_display
  convert -size 900x700 gradient:'#204080-#f0c060' \
          -fill '#e04040' -draw 'circle 250,250 250,100' -fill '#40c040' -draw 'rectangle 500,150 850,550' \
          -fill white -pointsize 48 -draw "text 60,650 'xwdconv batch'" "$work/picture.png"
  display -visual default -geometry +1100+800 -borderwidth 0 "$work/picture.png" >/dev/null 2>&1 & clients+=($!)
  for x in 0 700; do
    xmessage -geometry 560x700+$((x + 20))+20 -file "$root/README.md" >/dev/null 2>&1 & clients+=($!)
  done
  xcalc -geometry 350x500+1400+40 >/dev/null 2>&1 & clients+=($!)
  xclock -geometry 400x400+40+900 -update 3600 >/dev/null 2>&1 & clients+=($!)
  xlogo -geometry 400x400+550+950 >/dev/null 2>&1 & clients+=($!)
  sleep 3
  for i in $(seq -w 1 24); do
    xsetroot -solid "#$(printf '%02x%02x%02x' $((10#$i * 9)) $((120 - 10#$i * 3)) $((90 + 10#$i * 6)))"
    xwd -root -silent > "$data/screen-$i.xwd"
  done
  kill "${clients[@]}" 2>/dev/null || true
  clients=()
  xvfb_stop
}
[ "$(ls "$data"/screen-*.xwd 2>/dev/null | wc -l)" -eq 24 ] || make_dumps
if [ ! -s "$data/tiled.xwd" ]; then
  convert "$root/samples/xvfb-24.xwd" -write mpr:tile +delete -size 4096x4096 tile:mpr:tile -depth 8 "$work/tiled.ppm"
  "$bin/xwdconv" convert --depth 32 "$work/tiled.ppm" "$data/tiled.xwd"
fi
files=("$data"/screen-*.xwd)
cat "${files[@]}" >/dev/null

# ---- Timing ------------------------------------------------------------------
# Seconds of one batch: CPUS JOBS OUTFOLDER ("" JOBS: the default).
batch_seconds() {
  local cpus="$1" jobs="$2" out="$3" start end
  rm -rf "$out" && mkdir -p "$out"
  start=$(date +%s%N)
  taskset -c "$cpus" "$bin/xwdconv" convert ${jobs:+-j "$jobs"} --to png --out "$out" "${files[@]}"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
# The first COUNT cores this process may use, as a taskset list.
first_cores() { taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (c = $1; c <= $2; c++) print c; else print $1 }' | head -n "$1" | paste -sd,; }

bench_machine
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
all=$(nproc)
single="$(first_cores 1)"
: > "$work/single"
for _ in $(seq "$rounds"); do batch_seconds "$single" 1 "$work/out-s" >> "$work/single"; done
s="$(median < "$work/single")"
echo "-j 1 on one core: $s s"
echo
echo "| cores | -j 1 | default (-j cores) | speed-up | against -j 1 on one core | outputs as -j 1 |"
echo "|---|---|---|---|---|---|"
for count in 8 2 "$all"; do
  cpus="$(first_cores "$count")"
  : > "$work/one" && : > "$work/many"
  for _ in $(seq "$rounds"); do
    batch_seconds "$cpus" 1 "$work/out-1" >> "$work/one"
    batch_seconds "$cpus" "" "$work/out-n" >> "$work/many"
  done
  a="$(median < "$work/one")"; b="$(median < "$work/many")"
  same=yes; diff -r "$work/out-1" "$work/out-n" >/dev/null && diff -r "$work/out-s" "$work/out-n" >/dev/null || same=NO
  echo "| $count | $a s | $b s | $(echo "scale=2; $a / $b" | bc)x | $(echo "scale=2; $s / $b" | bc)x | $same |"
done
echo
echo "24 files of $(stat -c %s "${files[0]}") bytes; PNGs of $(du -cb "$work"/out-1/*.png | tail -1 | cut -f1) bytes in all"
echo

# ---- One picture -------------------------------------------------------------
one_seconds() {
  local start end
  start=$(date +%s%N)
  taskset -c "$1" "$bin/xwdconv" convert "$2" "$3"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
peak_kib() { taskset -c "$1" /usr/bin/time -f %M "$bin/xwdconv" convert "$2" "$3" 2>&1 >/dev/null | tail -1; }
three="$(first_cores 3)"
echo "| one picture | 1 core | 3 cores | speed-up | PNG (same bytes on both) | peak, 1 core / 3 cores |"
echo "|---|---|---|---|---|---|"
for picture in "$data/tiled.xwd" "${files[0]}"; do
  : > "$work/t1" && : > "$work/t3"
  for _ in $(seq "$rounds"); do
    one_seconds "$single" "$picture" "$work/one-1.png" >> "$work/t1"
    one_seconds "$three" "$picture" "$work/one-3.png" >> "$work/t3"
  done
  a="$(median < "$work/t1")"; b="$(median < "$work/t3")"
  cmp -s "$work/one-1.png" "$work/one-3.png" && bytes="$(stat -c %s "$work/one-3.png") B" || bytes="DIFFER"
  size="$(file -b "$work/one-3.png" | cut -d, -f2 | tr -d ' ')"
  echo "| $(basename "$picture" .xwd), $size | $a s | $b s | $(echo "scale=2; $a / $b" | bc)x | $bytes |" \
       "$(( $(peak_kib "$single" "$picture" "$work/p.png") / 1024 )) / $(( $(peak_kib "$three" "$picture" "$work/p.png") / 1024 )) MiB |"
done
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
