#!/usr/bin/env bash
# The WIC decode's time and memory against xwdconv.exe's XWD to PPM, under
# Wine: bash plugins/wic/bench/run.sh [32|64] (default 64).
#
# Makes 1024², 2048² and 4096² X11 files (depth 24, 32 bits a pixel, as an
# X server dumps them) with the native xwdconv, registers the codec of
# build-win<bits>/ in that build's Wine prefix, and runs
#   - xwdwic_bench: a whole decode through WIC (CreateDecoderFromFilename,
#     the frame, CopyPixels of every row), start-up left out;
#   - xwdconv.exe convert -j 1 --to ppm of 1 and of 9 operands (the same
#     file), the difference over 8 being one file's time without start-up;
# then removes the codec's registration.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
bits="${1:-64}"
build="$root/build-win$bits"
native="${XWD_BUILD_DIR:-$root/build}/bin/xwdconv"
cmake --preset "win$bits" >/dev/null
cmake --build "$build" --target xwdwic xwdwic_bench xwdconv xwdfilter >/dev/null
[ -x "$native" ] || { cmake --preset default >/dev/null && cmake --build "$root/build" --target xwdconv xwdfilter >/dev/null; }

export WINEPREFIX="$build/wineprefix" WINEARCH="win$bits" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver --wait; }
work="$build/wic-bench"
rm -rf "$work" && mkdir -p "$work/ppm"
cp "$build/bin/"{xwdwic.dll,xwdfilter.dll,xwdkernel.dll,xwdconv.exe,xwdwic_bench.exe} "$work/"
cp "$root/samples/xvfb-24.xwd" "$work/small.xwd"
cd "$work"
/usr/bin/python3 - <<'PY'
for n in (1024, 2048, 4096):
    with open(f"big{n}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (n, n))
        row = bytes((x * 7 + (x >> 3)) & 0xFF for x in range(n * 3))
        for y in range(n):
            f.write(row[y % 3:] + row[:y % 3])
PY
for n in 1024 2048 4096; do "$native" convert --depth 32 "big$n.ppm" "big$n.xwd"; rm "big$n.ppm"; done
trap 'cd "$work" && wine regsvr32 /s /u xwdwic.dll >/dev/null 2>&1; wineserver --kill >/dev/null 2>&1 || true' EXIT
wine regsvr32 /s xwdwic.dll

for n in 1024 2048 4096; do
  echo "== ${n}x$n, through WIC ($bits-bit)"
  wine xwdwic_bench.exe small.xwd "big$n.xwd" 9
done

ms() { local s; s=$(date +%s%N); "$@" >/dev/null; echo $((($(date +%s%N) - s) / 1000000)); }
echo "== 4096x4096, xwdconv.exe convert --to ppm (one file's time: 9 operands less 1, over 8)"
for f in 1 2 3 4 5 6 7 8 9; do ln -sf big4096.xwd "c$f.xwd"; done
for run in 1 2 3 4 5; do
  one=$(ms wine xwdconv.exe convert -j 1 --to ppm --out ppm c1.xwd)
  nine=$(ms wine xwdconv.exe convert -j 1 --to ppm --out ppm c1.xwd c2.xwd c3.xwd c4.xwd c5.xwd c6.xwd c7.xwd c8.xwd c9.xwd)
  echo "run $run: 1 operand $one ms, 9 operands $nine ms: $(((nine - one) / 8)) ms a file"
done
