#!/usr/bin/env bash
# Times the filter's loads and saves against dd, ImageMagick's convert and
# netpbm's xwdtopnm on large generated files, several rounds, and prints a
# table of medians and ratios plus the memory check.
#
#   bash bench/run.sh [ROUNDS]      (default 5 rounds)
#
# XWD_BENCH_BUILD names the build folder (default build-bench/ beside
# bench/), XWD_BENCH_DATA the folder of the large files (default inside the
# build folder; about 250 MB). Files are read from the page cache: each is
# read once before the rounds start.
set -euo pipefail
source "$(dirname "$0")/common.sh"
data="${XWD_BENCH_DATA:-$build/bench-data}"

bench_build xwd_bench make_bench_file
mkdir -p "$data"
convert_tool=/usr/bin/convert
[ -x "$convert_tool" ] || convert_tool="$(command -v convert || true)"
pnm_tool="$(command -v xwdtopnm || true)"

# name kind width height
loads="z8 z8 4096 4096
z24in32 z24in32 4096 4096
z24msb z24msb 4096 4096
bit1 bit1 8192 8192
xy24 xy24 2048 2048
z24in32-2k z24in32 2048 2048"
# bits width height
saves="1 8192 8192
8 4096 4096
24 4096 4096
32 4096 4096"

while read -r name kind w h; do
  [ -s "$data/$name.xwd" ] || "$bin/make_bench_file" "$kind" "$w" "$h" "$data/$name.xwd"
  cat "$data/$name.xwd" >/dev/null
done <<<"$loads"

# ImageMagick's default policy caps its pixel cache at 256 MiB of memory
# and 512 MiB of map, and refuses larger images at once ("memory allocation
# failed"): its 1-bit 8192x8192 "load" then takes a few milliseconds and
# decodes nothing. A policy folder of our own raises those caps, so every
# convert time below is a real decode.
policy="$(mktemp -d)"
cat >"$policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH="$policy"

samples="$(mktemp -d)"
trap 'rm -rf "$samples" "$policy"' EXIT
record() { [ -z "$2" ] || echo "$2" >>"$samples/$1"; }

# Wall seconds of a command, output discarded; nothing when it fails, so a
# refusal never counts as a fast decode.
wall() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || return 0
  echo "$EPOCHREALTIME $start" | awk '{printf "%.6f", $1 - $2}'
}
# dd's own seconds ("... copied, 0.0123 s, ...").
dd_seconds() { dd "$@" bs=1M 2>&1 | sed -n 's/.*copied, \([0-9.e-]*\) s.*/\1/p'; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

for ((round = 1; round <= rounds; round++)); do
  while read -r name kind w h; do
    file="$data/$name.xwd"
    record "load.$name" "$("$bin/xwd_bench" load "$file" --repeat 3 | field seconds)"
    record "dd.$name" "$(dd_seconds if="$file" of=/dev/null)"
    if [ "$kind" != xy24 ]; then
      [ -n "$convert_tool" ] && record "convert.$name" "$(wall "$convert_tool" "$file" null:)"
      [ -n "$pnm_tool" ] && record "pnm.$name" "$(wall "$pnm_tool" "$file")"
    fi
  done <<<"$loads"
  while read -r bits w h; do
    out="$data/save$bits.xwd"
    line="$("$bin/xwd_bench" save "$bits" "$w" "$h" "$out" --repeat 3)"
    record "save.$bits" "$(echo "$line" | field seconds)"
    bytes="$(echo "$line" | field bytes)"
    rm -f "$data/dd.out"
    record "ddw.$bits" "$(dd_seconds if=/dev/zero of="$data/dd.out" count=$(((bytes + 1048575) / 1048576)))"
    rm -f "$data/dd.out" "$out"
  done <<<"$saves"
done

# The median of the samples recorded under a name.
sample_median() { [ ! -s "$samples/$1" ] || median <"$samples/$1"; }
ms() { [ -n "$1" ] && awk -v s="$1" 'BEGIN {printf "%.2f", s * 1000}' || echo "-"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}' || echo "-"; }

bench_machine
echo
echo "| load | MiB | filter ms | dd ms | convert ms | xwdtopnm ms | filter / dd | convert / filter | xwdtopnm / filter |"
echo "|---|---|---|---|---|---|---|---|---|"
while read -r name kind w h; do
  f="$(sample_median "load.$name")"; d="$(sample_median "dd.$name")"; c="$(sample_median "convert.$name")"; p="$(sample_median "pnm.$name")"
  mib="$(awk -v b="$(stat -c %s "$data/$name.xwd")" 'BEGIN {printf "%.1f", b / 1048576}')"
  echo "| $name ${w}x$h | $mib | $(ms "$f") | $(ms "$d") | $(ms "$c") | $(ms "$p") | $(ratio "$f" "$d") | $(ratio "$c" "$f") | $(ratio "$p" "$f") |"
done <<<"$loads"
# What convert does with its default policy: the files it refuses, and how
# fast it says no.
if [ -n "$convert_tool" ]; then
  refused=""
  while read -r name kind w h; do
    [ "$kind" = xy24 ] && continue
    start=$EPOCHREALTIME
    if ! env -u MAGICK_CONFIGURE_PATH "$convert_tool" "$data/$name.xwd" null: >/dev/null 2>&1; then
      refused="$refused $name ($(echo "$EPOCHREALTIME $start" | awk '{printf "%.2f", ($1 - $2) * 1000}') ms)"
    fi
  done <<<"$loads"
  echo
  echo "convert with its default policy refuses:${refused:- nothing}"
fi
echo
echo "XYPixmap load / ZPixmap load of the same size (xy24 / z24in32-2k): $(ratio "$(sample_median load.xy24)" "$(sample_median load.z24in32-2k)")"
echo
echo "| save | filter ms | dd ms | filter / dd |"
echo "|---|---|---|---|"
while read -r bits w h; do
  f="$(sample_median "save.$bits")"; d="$(sample_median "ddw.$bits")"
  echo "| $bits-bit ${w}x$h | $(ms "$f") | $(ms "$d") | $(ratio "$f" "$d") |"
done <<<"$saves"

# Memory: peak resident size of one cold load, 64 rows against 8192 rows.
echo
echo "| memory (peak RSS of one load) | 64 rows KiB | 8192 rows KiB | difference KiB | within 1 MiB |"
echo "|---|---|---|---|---|"
for entry in "z24in32 2048" "bit1 8192" "xy24 2048"; do
  set -- $entry
  small="$data/mem-$1-64.xwd"; large="$data/mem-$1-8192.xwd"
  [ -s "$small" ] || "$bin/make_bench_file" "$1" "$2" 64 "$small"
  [ -s "$large" ] || "$bin/make_bench_file" "$1" "$2" 8192 "$large"
  a="$("$bin/xwd_bench" load "$small" --cold | field rss_kib)"
  b="$("$bin/xwd_bench" load "$large" --cold | field rss_kib)"
  diff=$((b - a))
  echo "| $1 width $2 | $a | $b | $diff | $([ "$diff" -lt 1024 ] && echo yes || echo NO) |"
done
