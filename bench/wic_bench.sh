#!/usr/bin/env bash
# Times XWD to PNG by the Windows build of xwdconv (PNG through the Windows
# Imaging Component, under Wine) against the Linux build (libpng's zlib and
# its own writer), on 4096x4096 24-bit pictures: the bundled 24-bit sample
# tiled (a picture that repeats across every row), a plasma fractal (a
# photograph's noise) and, when convert_bench.sh has made it, its Xvfb
# screen. Prints the median time of each, Wine's own start-up (xwdconv.exe
# --help), the ratio with and without it, the PNG sizes and the peaks.
#
#   bash bench/wic_bench.sh [ROUNDS]     (default 5 rounds)
#
# The Linux build is the bench preset's (build-bench/), the Windows one the
# win32 preset's (build-win32/, with its Wine prefix, as the Windows suite
# makes them).
set -euo pipefail
source "$(dirname "$0")/common.sh"
for tool in wine wineserver convert bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "wic_bench: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done

bench_build xwdconv xwdfilter
win="$root/build-win32"
(cd "$root" && cmake --preset win32 >/dev/null && cmake --build "$win" --target xwdconv xwdfilter >/dev/null)
export WINEPREFIX="$win/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
work="$(mktemp -d)"
trap 'wineserver --kill >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# One server for the whole run, as a Windows session has.
wineserver --persistent=300
cp "$win/bin/xwdconv.exe" "$win/bin/xwdfilter.dll" "$win/bin/xwdkernel.dll" "$work/"

sample="$root/samples/xvfb-24.xwd"
convert "$sample" -write mpr:tile +delete -size 4096x4096 tile:mpr:tile -depth 8 "$work/tiled.ppm"
"$bin/xwdconv" convert --depth 24 "$work/tiled.ppm" "$work/tiled-24.xwd"
convert -size 4096x4096 -seed 7 plasma:fractal -depth 8 "$work/plasma.ppm"
"$bin/xwdconv" convert --depth 24 "$work/plasma.ppm" "$work/plasma-24.xwd"
pictures=(tiled-24 plasma-24)
if [ -s "$build/convert-data/screen-24.xwd" ]; then
  cp "$build/convert-data/screen-24.xwd" "$work/"
  pictures+=(screen-24)
fi
rm -f "$work"/*.ppm

# xwdconv.exe in the work folder, as a command /usr/bin/time can run.
exe=(bash -c 'cd "$0" && exec wine ./xwdconv.exe "$@"' "$work")

bench_machine
echo "$(wine --version)"
"${exe[@]}" --help >/dev/null  # the first start of a prefix is the slow one
start="$(for _ in $(seq "$rounds"); do seconds "${exe[@]}" --help; done | median)"
echo "Wine start-up (xwdconv.exe --help): $start s"
echo
echo "| 4096x4096 picture | Linux | Windows (Wine) | ratio | ratio less start-up | Linux PNG | WIC PNG | Linux peak | Wine peak |"
echo "|---|---|---|---|---|---|---|---|---|"
for picture in "${pictures[@]}"; do
  cat "$work/$picture.xwd" >/dev/null
  a="$(for _ in $(seq "$rounds"); do seconds "$bin/xwdconv" convert "$work/$picture.xwd" "$work/linux.png"; done | median)"
  b="$(for _ in $(seq "$rounds"); do seconds "${exe[@]}" convert "$picture.xwd" wic.png; done | median)"
  "$bin/xwdconv" convert "$work/wic.png" "$work/wic.ppm"
  "$bin/xwdconv" convert "$work/$picture.xwd" "$work/linux.ppm"
  cmp -s "$work/wic.ppm" "$work/linux.ppm" || { echo "wic_bench: $picture: the WIC PNG holds other pixels" >&2; exit 1; }
  ra="$(peak_kib "$bin/xwdconv" convert "$work/$picture.xwd" "$work/linux.png")"
  rb="$(peak_kib "${exe[@]}" convert "$picture.xwd" wic.png)"
  echo "| ${picture/-/ } | $a s | $b s | $(echo "scale=2; $b / $a" | bc)x | $(echo "scale=2; ($b - $start) / $a" | bc)x |" \
       "$(stat -c %s "$work/linux.png") B | $(stat -c %s "$work/wic.png") B | $(mib "$ra") MiB | $(mib "$rb") MiB |"
done
