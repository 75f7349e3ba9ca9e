#!/usr/bin/env bash
# XWD to PNG and PNG to XWD on the bench set (bench/make_set.sh), xwdconv
# side by side with GraphicsMagick's `gm convert` and ImageMagick's
# `convert`, in one run: each round runs every converter once on every
# picture, taking turns, and the tables give the median of the rounds.
# gm and ImageMagick run on one thread (OMP_NUM_THREADS=1), as xwdconv -j 1.
#
#   bash bench/png_bench.sh [ROUNDS] [SIZE...]   (default 5 rounds, both sizes)
#
# XWDCONV_BEFORE=DIR adds the xwdconv in DIR (an older build's bin/) as a
# column, timed in the same rounds. XWDCONV_LEVELS="1 6 9" adds a table of
# those levels (-j 1, their own rounds).
set -euo pipefail
source "$(dirname "$0")/common.sh"
shift || true
sizes=("${@:-2048x1536}")
[ $# -gt 0 ] || sizes=(2048x1536 4096x4096)
set_data="$build/png-set"
kinds=(desktop tiled photo web pseudo8 screen16)
for tool in gm convert bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "png_bench: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done
bash "$root/bench/make_set.sh" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT


ours="$bin/xwdconv"
before="${XWDCONV_BEFORE:-}"
# Every converter as NAME=COMMAND..., INPUT and OUTPUT appended.
run() {  # NAME IN OUT
  case $1 in
    j1) "$ours" convert -j 1 "$2" "$3" ;;
    jd) "$ours" convert "$2" "$3" ;;
    before) "$before/xwdconv" convert -j 1 "$2" "$3" ;;
    gm) gm convert "$2" "$3" ;;
    im) convert "$2" "$3" ;;
  esac
}
names=(j1 jd gm im)
[ -z "$before" ] || names=(before "${names[@]}")

# times NAME IN EXT: appends a round's seconds to $work/NAME.EXT.times
round() {  # IN EXT PICTURE
  local n
  for n in "${names[@]}"; do
    seconds run "$n" "$1" "$work/$n.$2" >>"$work/$3.$n.$2.times"
  done
}
med() { median <"$work/$1.times"; }
ratio() { echo "scale=2; $1 / $2" | bc | sed 's/^\./0./'; }

bench_machine
export OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1  # after bench_machine: nproc counts them
echo "$(gm version | head -1 | cut -d' ' -f1-3), $(convert -version | head -1 | cut -d' ' -f2-3)"
echo

# ---- XWD to PNG ---------------------------------------------------------------
pictures=()
for size in "${sizes[@]}"; do for kind in "${kinds[@]}"; do pictures+=("$kind-$size"); done; done
for p in "${pictures[@]}"; do cat "$set_data/$p.xwd" >/dev/null; done
for _ in $(seq "$rounds"); do
  for p in "${pictures[@]}"; do round "$set_data/$p.xwd" png "$p"; done
done
head="| picture |"; line="|---|"
[ -z "$before" ] || { head="$head before -j 1 |"; line="$line---|"; }
echo "XWD to PNG:"
echo
echo "$head xwdconv -j 1 | default -j | gm | ImageMagick | gm / xwdconv -j 1 | -j 1 / default |${before:+ before PNG |} xwdconv PNG | gm PNG | IM PNG | xwdconv / gm |"
echo "$line---|---|---|---|---|---|${before:+---|}---|---|---|---|"
for p in "${pictures[@]}"; do
  # Sizes from one more run of each (the same bytes every time).
  for n in "${names[@]}"; do run "$n" "$set_data/$p.xwd" "$work/$p.$n.png" >/dev/null 2>&1; done
  s() { stat -c %s "$work/$p.$1.png"; }
  row="| $p |"
  [ -z "$before" ] || row="$row $(med "$p.before.png") s |"
  row="$row $(med "$p.j1.png") s | $(med "$p.jd.png") s | $(med "$p.gm.png") s | $(med "$p.im.png") s |"
  row="$row $(ratio "$(med "$p.gm.png")" "$(med "$p.j1.png")")x | $(ratio "$(med "$p.j1.png")" "$(med "$p.jd.png")")x |"
  [ -z "$before" ] || row="$row $(s before) |"
  row="$row $(s j1) | $(s gm) | $(s im) | $(echo "scale=3; $(s j1) / $(s gm)" | bc | sed 's/^\./0./') |"
  echo "$row"
  cmp -s "$work/$p.j1.png" "$work/$p.jd.png" || echo "png_bench: $p: -j 1 and the default threads differ" >&2
done
echo

# ---- PNG to XWD ---------------------------------------------------------------
# Every converter reads the same PNG: gm's.
for _ in $(seq "$rounds"); do
  for p in "${pictures[@]}"; do round "$work/$p.gm.png" xwd "$p"; done
done
echo "PNG (gm's) to XWD:"
echo
echo "$head xwdconv -j 1 | default -j | gm | ImageMagick | gm / xwdconv -j 1 |"
echo "$line---|---|---|---|---|"
for p in "${pictures[@]}"; do
  row="| $p |"
  [ -z "$before" ] || row="$row $(med "$p.before.xwd") s |"
  row="$row $(med "$p.j1.xwd") s | $(med "$p.jd.xwd") s | $(med "$p.gm.xwd") s | $(med "$p.im.xwd") s |"
  echo "$row $(ratio "$(med "$p.gm.xwd")" "$(med "$p.j1.xwd")")x |"
done
echo

# ---- Peaks ----------------------------------------------------------------------
echo "Peak memory (MiB), xwdconv -j 1 / default, XWD to PNG and PNG to XWD, against gm:"
echo
echo "| picture | to PNG -j 1 | to PNG default | gm | to XWD -j 1 | gm |"
echo "|---|---|---|---|---|---|"
for p in "${pictures[@]}"; do
  echo "| $p | $(mib "$(peak_kib "$ours" convert -j 1 "$set_data/$p.xwd" "$work/o.png")") |" \
       "$(mib "$(peak_kib "$ours" convert "$set_data/$p.xwd" "$work/o.png")") |" \
       "$(mib "$(peak_kib gm convert "$set_data/$p.xwd" "$work/o.png")") |" \
       "$(mib "$(peak_kib "$ours" convert -j 1 "$work/$p.gm.png" "$work/o.xwd")") |" \
       "$(mib "$(peak_kib gm convert "$work/$p.gm.png" "$work/o.xwd")") |"
done

# ---- Levels -----------------------------------------------------------------------
[ -n "${XWDCONV_LEVELS:-}" ] || exit 0
echo
echo "--level N, -j 1: seconds and size against gm's PNG:"
echo
read -r -a levels <<<"$XWDCONV_LEVELS"
printf '| picture |'; for l in "${levels[@]}"; do printf ' %s |' "$l"; done; echo
printf '|---|'; for _ in "${levels[@]}"; do printf -- '---|'; done; echo
for p in "${pictures[@]}"; do
  gms=$(stat -c %s "$work/$p.gm.png")
  printf '| %s |' "$p"
  for l in "${levels[@]}"; do
    t="$(for _ in $(seq "$rounds"); do seconds "$ours" convert -j 1 --level "$l" "$set_data/$p.xwd" "$work/l.png"; done | median)"
    printf ' %s s, %s |' "$t" "$(echo "scale=3; $(stat -c %s "$work/l.png") / $gms" | bc | sed 's/^\./0./')"
  done
  echo
done
