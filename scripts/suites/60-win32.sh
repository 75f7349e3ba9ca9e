#!/usr/bin/env bash
# The 32-bit Windows build: xwdkernel.dll, xwdfilter.dll and the tests cross
# compiled with mingw-w64 in build-win32/, then run under Wine. Checks that
# both DLLs export plain (undecorated) names, the filter exactly its three
# entry points, and that nothing needs a DLL beyond the system's and our own
# (xwdconv also ole32, which starts the Windows Imaging Component its PNG
# goes through: Debian has no libpng for mingw-w64); runs the whole test
# suite and xwdconv's PNG tests, then xwdconv on the samples and on PNGs of
# every kind, each compared with the native build; fails on any failure.
#
# Wine keeps its prefix in build-win32/wineprefix, made once (the first
# start is the slow part) without a display or any dialog.
#
# XWD_WIN_BITS=64 (scripts/suites/61-win64.sh) runs the same on the 64-bit
# build in build-win64/, under 64-bit Wine. Both end with the WIC codec's
# checks (scripts/lib/wic_checks.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/lib/known_state.sh
bits="${XWD_WIN_BITS:-32}"
case "$bits" in
  32) arch=i686 ;;
  64) arch=x86_64 ;;
  *) echo "win: XWD_WIN_BITS is 32 or 64" >&2; exit 2 ;;
esac
build="$root/build-win$bits"
objdump=$arch-w64-mingw32-objdump
start=$SECONDS

cmake --preset "win$bits" >/dev/null
cmake --build "$build" --target xwd_tests xwdfilter xwdconv xwdconv_png_tests xwdconv_format_tests xwdconv_cli_tests \
  xwdconv_program_tests xwdconv_batch_tests xwdwic xwdwic_tests

# ---- What the binaries export and import ----
exportsOf() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}'; }
importsOf() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
fail() { echo "win$bits: $*" >&2; exit 1; }

# Every public kernel function must be in kernel/xwdkernel.def (the 32-bit
# DLL exports only what the file lists); a missing one is named with its line.
if [ "$bits" = 32 ]; then
defined="$(find "$build/CMakeFiles/xwdkernel.dir" -name '*.obj' -exec i686-w64-mingw32-nm {} + |
  awk '$2 == "T" && $3 ~ /^_kernel[A-Za-z0-9]*@[0-9]+$/ {print substr($3, 2)}' | sort -u)"
listed="$(awk '$2 == "==" {print $1}' kernel/xwdkernel.def | sort -u)"
unlisted="$(comm -23 <(echo "$defined") <(echo "$listed"))"
[ -z "$unlisted" ] || fail "kernel/xwdkernel.def lacks: $(sed -E 's/^(.*)@([0-9]+)$/\1@\2 == \1/' <<<"$unlisted" | paste -sd ';')"
fi

filterExports="$(exportsOf "$build/bin/xwdfilter.dll" | tr '\n' ' ')"
[ "$filterExports" = "fltInfo fltLoad fltLoadDeep fltSave " ] || fail "xwdfilter.dll exports: $filterExports"
kernelExports="$(exportsOf "$build/bin/xwdkernel.dll")"
[ -n "$kernelExports" ] || fail "xwdkernel.dll exports nothing"
if grep -q '@' <<<"$kernelExports"; then fail "decorated kernel exports: $(grep '@' <<<"$kernelExports" | tr '\n' ' ')"; fi
[ "$(importsOf "$build/bin/xwdfilter.dll" | grep -cx xwdkernel.dll)" = 1 ] || fail "xwdfilter.dll does not import xwdkernel.dll"
# xwdconv reaches WIC through COM: ole32 is its one system DLL more (the
# codec DLL itself is loaded by COM, not imported).
# The codec: the registry (advapi32), COM, the shell's change notice, and
# the filter it hosts.
for binary in xwdkernel.dll xwdfilter.dll xwd_tests.exe xwdconv.exe xwdconv_png_tests.exe xwdwic.dll; do
  allowed='kernel32.dll|msvcrt.dll|xwdkernel.dll'
  case "$binary" in xwdconv*) allowed="$allowed|ole32.dll" ;; esac
  case "$binary" in xwdwic.dll) allowed="$allowed|advapi32.dll|ole32.dll|shell32.dll|xwdfilter.dll" ;; esac
  foreign="$(importsOf "$build/bin/$binary" | grep -vxE "$allowed" || true)"
  [ -z "$foreign" ] || fail "$binary needs $(tr '\n' ' ' <<<"$foreign")"
done
# xwdconv.exe delay-loads the kernel, so a missing DLL is its own message.
if importsOf "$build/bin/xwdconv.exe" | grep -qx xwdkernel.dll; then fail "xwdconv.exe imports xwdkernel.dll at start-up"; fi
codecExports="$(exportsOf "$build/bin/xwdwic.dll" | tr '\n' ' ')"
[ "$codecExports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  fail "xwdwic.dll exports: $codecExports"
echo "win$bits: exports and imports as expected ($(wc -l <<<"$kernelExports") kernel exports)"

# ---- Wine ----
export WINEPREFIX="$build/wineprefix" WINEARCH="win$bits" WINEDEBUG=-all
# Wine turns Unix file names into Windows ones by the locale's character
# set: the names outside ASCII below need UTF-8, whatever the caller's
# locale (under LC_ALL=C every one of them was lost).
export LC_ALL=C.UTF-8
# No Mono or Gecko install prompts, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "win$bits: making the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT

# The runner prints failures in full and then its summary.
status=0
(cd "$build/bin" && wine xwd_tests.exe --gtest_brief=1) || status=$?
# Every kind of PNG through WIC, pixel by pixel; the writer's kinds; refusals;
# then xwdconv's in-process tables.
for runner in xwdconv_png_tests xwdconv_format_tests xwdconv_cli_tests xwdconv_program_tests xwdconv_batch_tests; do
  (cd "$build/bin" && wine "$runner.exe" --gtest_brief=1) || status=1
done

# ---- xwdconv under Wine ----
# Run from a folder whose name is outside ASCII: the host finds the filter
# beside the program, whatever the folder is called. Each sample goes to PPM
# and back through an XWD save; where a native build of xwdconv is there,
# its PPM must be the same, byte for byte. Each sample also goes to PNG
# through WIC, and the native build must read that PNG as it reads the
# sample.
run="$build/run-δοκιμή-画像"
native_build="${XWD_BUILD_DIR:-$root/build}"
native="$native_build/bin/xwdconv"
# Run alone from a fresh clone, the suite makes the native converter it
# compares with (a failed build leaves those comparisons out, said below).
{ cmake --preset default -B "$native_build" && cmake --build "$native_build" --target xwdconv xwdfilter; } >/dev/null 2>&1 ||
  echo "win32: the native build failed; no comparisons with it"
rm -rf "$run" && mkdir -p "$run"
cp "$build/bin/xwdconv.exe" "$build/bin/xwdfilter.dll" "$build/bin/xwdkernel.dll" "$run/"
converted=0
for sample in samples/*.xwd; do
  # The file names are outside ASCII too: xwdconv takes its command line
  # as UTF-16 and opens its files by wide-character name.
  base="$(basename "$sample" .xwd)-画像"
  cp "$sample" "$run/$base.xwd"
  (cd "$run" && wine xwdconv.exe info "$base.xwd" >/dev/null &&
     wine xwdconv.exe convert "$base.xwd" "$base.ppm" &&
     wine xwdconv.exe convert "$base.ppm" "$base.saved.xwd" &&
     wine xwdconv.exe convert "$base.saved.xwd" "$base.saved.ppm") ||
    { echo "win$bits: xwdconv failed on $base" >&2; status=1; continue; }
  cmp -s "$run/$base.ppm" "$run/$base.saved.ppm" || { echo "win$bits: $base changed in an XWD save" >&2; status=1; }
  (cd "$run" && wine xwdconv.exe convert "$base.xwd" "$base.png") ||
    { echo "win$bits: xwdconv failed on $base to PNG" >&2; status=1; continue; }
  if [ -x "$native" ]; then
    "$native" convert "$sample" "$run/$base.native.ppm"
    cmp -s "$run/$base.ppm" "$run/$base.native.ppm" || { echo "win$bits: $base differs from the native PPM" >&2; status=1; }
    "$native" convert "$run/$base.png" "$run/$base.png.ppm"
    cmp -s "$run/$base.png.ppm" "$run/$base.native.ppm" || { echo "win$bits: $base's PNG reads otherwise natively" >&2; status=1; }
  fi
  converted=$((converted + 1))
done
echo "win$bits: xwdconv converted $converted samples$([ -x "$native" ] && echo ", each compared with the native converter")"

# ---- PNGs of every kind, to XWD by xwdconv.exe ----
# Palette, grey 1/2/4/8-bit and RGB PNGs are the native xwdconv's own;
# 16-bit, interlaced and transparent ones are ImageMagick's. Each is named
# with the colour type and bit depth its IHDR must have, and xwdconv.exe's
# XWD must hold the pixels of the native build's.
ihdrOf() { od -An -j24 -N2 -tu1 "$1" | awk '{print "type" $2 "-" $1 "bit"}'; }
if [ -x "$native" ] && command -v convert >/dev/null; then
  kinds="$run/kinds" && mkdir -p "$kinds"
  (cd "$kinds"
    "$native" convert "$root/samples/im-palette.xwd" palette.png
    "$native" convert "$root/samples/xvfb-24.xwd" rgb.png
    convert "$root/samples/xvfb-24.xwd" -colorspace gray gray8.pgm && "$native" convert gray8.pgm gray8.png
    convert gray8.pgm -posterize 16 gray4.pgm && "$native" convert gray4.pgm gray4.png
    convert gray8.pgm -posterize 4 gray2.pgm && "$native" convert gray2.pgm gray2.png
    "$native" convert "$root/samples/netpbm-pbm.xwd" gray1.png
    # Scaled by 0.9, so the 16-bit samples are not 8-bit ones widened.
    convert "$root/samples/xvfb-24.xwd" -evaluate multiply 0.9 -depth 16 png48:rgb16.png
    convert gray8.pgm -evaluate multiply 0.9 -depth 16 -define png:bit-depth=16 -define png:color-type=0 png:gray16.png
    convert "$root/samples/xvfb-24.xwd" -interlace PNG png24:interlaced.png
    convert "$root/samples/im-palette.xwd" -interlace PNG png8:interlaced-palette.png
    convert "$root/samples/xvfb-24.xwd" -alpha set -channel A -fx 'i/w' png32:alpha.png
    convert "$root/samples/xvfb-24.xwd" -alpha set -channel A -fx 'j/h' -depth 16 png64:alpha16.png
    convert gray8.pgm -alpha set -channel A -fx 'i/w' png:gray-alpha.png) >/dev/null 2>&1 ||
    { echo "win$bits: making the PNG kinds failed" >&2; status=1; }
  made="" same=0
  for png in "$kinds"/*.png; do
    name="$(basename "$png" .png)"
    made="$made $name:$(ihdrOf "$png")"
    (cd "$kinds" && wine ../xwdconv.exe convert "$name.png" "$name.wic.xwd") ||
      { echo "win$bits: xwdconv.exe cannot read $name.png" >&2; status=1; continue; }
    "$native" convert "$png" "$kinds/$name.native.xwd"
    "$native" convert "$kinds/$name.wic.xwd" "$kinds/$name.wic.ppm"
    "$native" convert "$kinds/$name.native.xwd" "$kinds/$name.native.ppm"
    cmp -s "$kinds/$name.wic.ppm" "$kinds/$name.native.ppm" ||
      { echo "win$bits: $name.png ($(ihdrOf "$png")) reads otherwise through WIC" >&2; status=1; continue; }
    same=$((same + 1))
  done
  # Each kind must be what its name says, or the row checks something else.
  for want in palette:type3-4bit interlaced-palette:type3-8bit interlaced:type2-8bit rgb:type2-8bit gray8:type0-8bit gray4:type0-4bit gray2:type0-2bit \
              gray1:type0-1bit rgb16:type2-16bit gray16:type0-16bit alpha:type6-8bit alpha16:type6-16bit \
              gray-alpha:type4-8bit; do
    grep -q " $want" <<<"$made" || { echo "win$bits: no $want PNG among:$made" >&2; status=1; }
  done
  echo "win$bits: xwdconv.exe read $same of $(wc -w <<<"$made") PNG kinds as the native build does"
else
  echo "win$bits: skip: the PNG kinds need the native xwdconv and ImageMagick's convert"
fi
# Every sample at once (-j 4), a missing file among them: the PPMs of one
# at a time, byte for byte, and the one failure line.
mkdir -p "$run/batch"
batch_status=0
err="$(cd "$run" && wine xwdconv.exe convert -j 4 --to ppm --out batch missing.xwd ./*-画像.xwd 2>&1)" || batch_status=$?
# Windows ends the line with CR LF.
[ "$batch_status" -eq 1 ] && [ "${err%$'\r'}" = "xwdconv: missing.xwd: no such file" ] ||
  { echo "win$bits: -j 4: exit $batch_status, '$err'" >&2; status=1; }
for ppm in "$run"/*-画像.ppm; do
  cmp -s "$ppm" "$run/batch/$(basename "$ppm")" || { echo "win$bits: -j 4 made another $(basename "$ppm")" >&2; status=1; }
done

# ---- xwdconv.exe as a Windows program ----
# cmd.exe passes wildcards on as they stand: xwdconv expands them itself.
mkdir -p "$run/wild"
(cd "$run" && wine xwdconv.exe convert --to ppm --out wild '*-画像.XWD') ||
  { echo "win$bits: xwdconv.exe did not expand *-画像.XWD" >&2; status=1; }
for ppm in "$run"/*-画像.ppm; do
  cmp -s "$ppm" "$run/wild/$(basename "$ppm")" || { echo "win$bits: *-画像.XWD made no $(basename "$ppm")" >&2; status=1; }
done
# Without the kernel's DLL beside it, xwdconv says so in its own words,
# with the places it tried (not the loader, before main).
mkdir -p "$run/no-kernel"
cp "$build/bin/xwdconv.exe" "$build/bin/xwdfilter.dll" "$run/no-kernel/"
kernel_status=0
err="$(cd "$run/no-kernel" && wine xwdconv.exe info x.xwd 2>&1)" || kernel_status=$?
[ "$kernel_status" -eq 1 ] && grep -q '^xwdconv: cannot load the imaging kernel xwdkernel.dll' <<<"$err" &&
  [ "$(grep -c '  tried: ' <<<"$err")" = 2 ] ||
  { echo "win$bits: without xwdkernel.dll: exit $kernel_status, '$err'" >&2; status=1; }
# Help needs no kernel: it still shows how to use the program.
(cd "$run/no-kernel" && wine xwdconv.exe --help 2>&1 | grep -q '^usage: xwdconv') ||
  { echo "win$bits: without xwdkernel.dll: no help" >&2; status=1; }
# A DLL of the other build (here a file that is no DLL at all) beside it:
# named as such, for the kernel and for the filter.
mkdir -p "$run/other-build"
cp "$build/bin/xwdconv.exe" "$build/bin/xwdfilter.dll" "$run/other-build/"
echo "not a DLL" >"$run/other-build/xwdkernel.dll"
err="$(cd "$run/other-build" && wine xwdconv.exe info x.xwd 2>&1)" || true
grep -q "xwdkernel.dll: not a $bits-bit DLL, as this program is" <<<"$err" ||
  { echo "win$bits: a kernel DLL of another build: '$err'" >&2; status=1; }
cp "$build/bin/xwdkernel.dll" "$run/other-build/"
echo "not a DLL" >"$run/other-build/xwdfilter.dll"
err="$(cd "$run/other-build" && wine xwdconv.exe info x.xwd 2>&1)" || true
grep -q "xwdfilter.dll: not a $bits-bit DLL, as this program is" <<<"$err" ||
  { echo "win$bits: a filter DLL of another build: '$err'" >&2; status=1; }

# ---- The WIC codec ----
source "$root/scripts/lib/wic_checks.sh"

echo "win$bits: $((SECONDS - start)) s"
exit $status
