#!/usr/bin/env bash
# The 32-bit Windows build: xwdkernel.dll, xwdfilter.dll and the tests cross
# compiled with mingw-w64 in build-win32/, then run under Wine. Checks that
# both DLLs export plain (undecorated) names, the filter exactly its three
# entry points, and that nothing needs a DLL beyond the system's and our own;
# runs the whole test suite, then xwdconv (built without PNG: Debian has no
# libpng for mingw-w64) on the samples; fails on any failure.
#
# Wine keeps its prefix in build-win32/wineprefix, made once (the first
# start is the slow part) without a display or any dialog.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="$root/build-win32"
objdump=i686-w64-mingw32-objdump
start=$SECONDS

cmake --preset win32 >/dev/null
cmake --build "$build" --target xwd_tests xwdfilter xwdconv xwdconv_format_tests xwdconv_cli_tests xwdconv_program_tests

# ---- What the binaries export and import ----
exportsOf() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}'; }
importsOf() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
fail() { echo "win32: $*" >&2; exit 1; }

# Every public kernel function must be in kernel/xwdkernel.def (the DLL
# exports only what the file lists); a missing one is named with its line.
defined="$(find "$build/CMakeFiles/xwdkernel.dir" -name '*.obj' -exec i686-w64-mingw32-nm {} + |
  awk '$2 == "T" && $3 ~ /^_kernel[A-Za-z0-9]*@[0-9]+$/ {print substr($3, 2)}' | sort -u)"
listed="$(awk '$2 == "==" {print $1}' kernel/xwdkernel.def | sort -u)"
unlisted="$(comm -23 <(echo "$defined") <(echo "$listed"))"
[ -z "$unlisted" ] || fail "kernel/xwdkernel.def lacks: $(sed -E 's/^(.*)@([0-9]+)$/\1@\2 == \1/' <<<"$unlisted" | paste -sd ';')"

filterExports="$(exportsOf "$build/bin/xwdfilter.dll" | tr '\n' ' ')"
[ "$filterExports" = "fltInfo fltLoad fltSave " ] || fail "xwdfilter.dll exports: $filterExports"
kernelExports="$(exportsOf "$build/bin/xwdkernel.dll")"
[ -n "$kernelExports" ] || fail "xwdkernel.dll exports nothing"
if grep -q '@' <<<"$kernelExports"; then fail "decorated kernel exports: $(grep '@' <<<"$kernelExports" | tr '\n' ' ')"; fi
[ "$(importsOf "$build/bin/xwdfilter.dll" | grep -cx xwdkernel.dll)" = 1 ] || fail "xwdfilter.dll does not import xwdkernel.dll"
for binary in xwdkernel.dll xwdfilter.dll xwd_tests.exe xwdconv.exe; do
  foreign="$(importsOf "$build/bin/$binary" | grep -vxE 'kernel32.dll|msvcrt.dll|xwdkernel.dll' || true)"
  [ -z "$foreign" ] || fail "$binary needs $(tr '\n' ' ' <<<"$foreign")"
done
echo "win32: exports and imports as expected ($(wc -l <<<"$kernelExports") kernel exports)"

# ---- Wine ----
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko install prompts, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "win32: making the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT

# The runner prints failures in full and then its summary.
status=0
(cd "$build/bin" && wine xwd_tests.exe --gtest_brief=1) || status=$?
for runner in xwdconv_format_tests xwdconv_cli_tests xwdconv_program_tests; do
  (cd "$build/bin" && wine "$runner.exe" --gtest_brief=1) || status=$?
done

# ---- xwdconv under Wine ----
# Run from a folder whose name is outside ASCII: the host finds the filter
# beside the program, whatever the folder is called. Each sample goes to PPM
# and back through an XWD save; where a native build of xwdconv is there,
# its PPM must be the same, byte for byte.
run="$build/run-δοκιμή-画像"
native="${XWD_BUILD_DIR:-$root/build}/bin/xwdconv"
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
    { echo "win32: xwdconv failed on $base" >&2; status=1; continue; }
  cmp -s "$run/$base.ppm" "$run/$base.saved.ppm" || { echo "win32: $base changed in an XWD save" >&2; status=1; }
  if [ -x "$native" ]; then
    "$native" convert "$sample" "$run/$base.native.ppm"
    cmp -s "$run/$base.ppm" "$run/$base.native.ppm" || { echo "win32: $base differs from the native PPM" >&2; status=1; }
  fi
  converted=$((converted + 1))
done
echo "win32: xwdconv converted $converted samples$([ -x "$native" ] && echo ", each compared with the native converter")"

echo "win32: $((SECONDS - start)) s"
exit $status
