#!/usr/bin/env bash
# Times the filter's loads and saves against the plain system loops on
# large generated files and prints the tables of bench/README.md: each load
# against a read() loop over the same file, each save against a write()
# loop of the same bytes into a new file, both in one process (xwd_bench
# ratio-load / ratio-save: interleaved, caches overwritten before each step,
# medians of the rounds), and the peak memory of a short and a tall load.
#
#   bash bench/run.sh [ROUNDS]      (default 5 rounds)
#
# XWD_BENCH_BUILD names the build folder (default build-bench/ beside
# bench/), XWD_BENCH_DATA the folder of the large files (default inside the
# build folder; about 300 MB). Files are read once before the rounds, so
# they come from the page cache.
set -euo pipefail
source "$(dirname "$0")/common.sh"
data="${XWD_BENCH_DATA:-$build/bench-data}"

bench_build xwd_bench make_bench_file
mkdir -p "$data"

# name kind width height
loads="z8 z8 4096 4096
z24in32 z24in32 4096 4096
z24msb z24msb 4096 4096
z16 z16 4096 4096
bit1 bit1 4096 4096
xy24 xy24 2048 2048"
save_bits="1 8 24 32"

files=()
while read -r name kind w h; do
  [ -s "$data/$name.xwd" ] || "$bin/make_bench_file" "$kind" "$w" "$h" "$data/$name.xwd"
  files+=("$data/$name.xwd")
done <<<"$loads"

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

bench_machine
echo "Load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| load | MiB | filter ms | read loop ms | load / loop | processor time ratio |"
echo "|---|---|---|---|---|---|"
results="$("$bin/xwd_bench" ratio-load "${files[@]}" --rounds "$rounds")"
while read -r name kind w h; do
  line="$(grep " $data/$name.xwd " <<<"$results")"
  mib="$(awk -v b="$(stat -c %s "$data/$name.xwd")" 'BEGIN {printf "%.1f", b / 1048576}')"
  echo "| $name ${w}x$h | $mib | $(field filter_ms <<<"$line") | $(field loop_ms <<<"$line") | $(field ratio <<<"$line") | $(field cpu_ratio <<<"$line") |"
done <<<"$loads"

echo
echo "| save 4096x4096 | filter ms | write loop ms | save / loop | processor time ratio |"
echo "|---|---|---|---|---|"
for bits in $save_bits; do
  line="$("$bin/xwd_bench" ratio-save "$bits" 4096 4096 "$data/save$bits.xwd" --rounds "$rounds")"
  echo "| $bits-bit | $(field filter_ms <<<"$line") | $(field loop_ms <<<"$line") | $(field ratio <<<"$line") | $(field cpu_ratio <<<"$line") |"
done

# Memory: peak resident size of one load in a fresh process, 256 rows
# against 16,384 rows of the same width.
echo
echo "| memory (peak RSS of one load) | 256 rows KiB | 16384 rows KiB | difference KiB |"
echo "|---|---|---|---|"
for entry in "z8 4096" "z24in32 4096" "xy24 2048"; do
  set -- $entry
  small="$data/mem-$1-256.xwd"; large="$data/mem-$1-16384.xwd"
  [ -s "$small" ] || "$bin/make_bench_file" "$1" "$2" 256 "$small"
  [ -s "$large" ] || "$bin/make_bench_file" "$1" "$2" 16384 "$large"
  a="$("$bin/xwd_bench" load "$small" --cold | field rss_kib)"
  b="$("$bin/xwd_bench" load "$large" --cold | field rss_kib)"
  echo "| $1 width $2 | $a | $b | $((b - a)) |"
done
