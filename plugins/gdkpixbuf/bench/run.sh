#!/usr/bin/env bash
# Times 4096 x 4096 24-bit XWD files through the GdkPixbuf module, in one
# piece (gdk_pixbuf_new_from_file) and in 64 KiB pieces (a GdkPixbufLoader),
# against xwdconv's XWD-to-PPM of the same file, and checks the peak memory
# of each load against the file's size + the pixbuf + 16 MiB.
#
#   bash plugins/gdkpixbuf/bench/run.sh [ROUNDS]      (default 5 rounds)
#
# Builds in build-bench/ (or $XWD_BENCH_BUILD); the files go to
# $XWD_BENCH_DATA (default inside the build folder).
set -euo pipefail
source "$(dirname "$0")/../../../bench/common.sh"
data="${XWD_BENCH_DATA:-$build/bench-data}"
bench_build pixbuf_bench make_bench_file xwdconv pixbufloader-xwd-cache
export GDK_PIXBUF_MODULE_FILE="$build/plugins/gdkpixbuf/loaders.cache"
export XDG_DATA_DIRS="$build/plugins/gdkpixbuf/share:/usr/local/share:/usr/share"
mkdir -p "$data"

bench_machine
printf '%-9s %10s %10s %10s %8s %8s %14s %14s\n' file xwdconv-ppm one-shot pieces one/xc pie/one one-shot-peak pieces-peak
for kind in z24msb z24in32; do
  file="$data/pixbuf-$kind.xwd"
  [ -s "$file" ] || "$bin/make_bench_file" "$kind" 4096 4096 "$file"
  cat "$file" >/dev/null
  convert_times=()
  for _ in $(seq "$rounds"); do
    start=$(date +%s.%N)
    "$bin/xwdconv" convert "$file" "$data/pixbuf-out.ppm"
    convert_times+=("$(echo "$(date +%s.%N) - $start" | bc)")
  done
  rm -f "$data/pixbuf-out.ppm"
  xc="$(printf '%s\n' "${convert_times[@]}" | median)"
  one_line="$("$bin/pixbuf_bench" file "$file" "$rounds")"
  pie_line="$("$bin/pixbuf_bench" pieces "$file" "$rounds")"
  one="$(awk '{print $3}' <<<"$one_line")"
  pie="$(awk '{print $3}' <<<"$pie_line")"
  budget="$(sed 's/.*budget \([0-9]*\).*/\1/' <<<"$one_line")"
  one_peak="$(sed 's/.*peak +\([0-9]*\).*/\1/' <<<"$one_line")"
  pie_peak="$(sed 's/.*peak +\([0-9]*\).*/\1/' <<<"$pie_line")"
  printf '%-9s %9.3fs %9.3fs %9.3fs %8.2f %8.2f %8s/%-6s %8s/%-6s\n' "$kind" "$xc" "$one" "$pie" \
    "$(echo "$one / $xc" | bc -l)" "$(echo "$pie / $one" | bc -l)" \
    "$((one_peak / 1024))M" "$((budget / 1024))M" "$((pie_peak / 1024))M" "$((budget / 1024))M"
done
echo "Goals: one/xc (one-shot over xwdconv) at most 1.5, pie/one at most 1.2, each peak within its budget (file + pixbuf + 16 MiB)."
