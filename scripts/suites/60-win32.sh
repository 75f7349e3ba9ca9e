#!/usr/bin/env bash
# The 32-bit Windows build: xwdkernel.dll, xwdfilter.dll and the tests cross
# compiled with mingw-w64 in build-win32/, then run under Wine. Checks that
# both DLLs export plain (undecorated) names, the filter exactly its three
# entry points, and that nothing needs a DLL beyond the system's and our own;
# runs the whole test suite and fails on any failure.
#
# Wine keeps its prefix in build-win32/wineprefix, made once (the first
# start is the slow part) without a display or any dialog.
#
# xwdconv is left out: it needs libpng, and Debian has none for mingw-w64.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="$root/build-win32"
objdump=i686-w64-mingw32-objdump
start=$SECONDS

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" -DXWD_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target xwd_tests xwdfilter

# ---- What the binaries export and import ----
exportsOf() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}'; }
importsOf() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
fail() { echo "win32: $*" >&2; exit 1; }

filterExports="$(exportsOf "$build/bin/xwdfilter.dll" | tr '\n' ' ')"
[ "$filterExports" = "fltInfo fltLoad fltSave " ] || fail "xwdfilter.dll exports: $filterExports"
kernelExports="$(exportsOf "$build/bin/xwdkernel.dll")"
[ -n "$kernelExports" ] || fail "xwdkernel.dll exports nothing"
if grep -q '@' <<<"$kernelExports"; then fail "decorated kernel exports: $(grep '@' <<<"$kernelExports" | tr '\n' ' ')"; fi
[ "$(importsOf "$build/bin/xwdfilter.dll" | grep -cx xwdkernel.dll)" = 1 ] || fail "xwdfilter.dll does not import xwdkernel.dll"
for binary in xwdkernel.dll xwdfilter.dll xwd_tests.exe; do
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
echo "win32: $((SECONDS - start)) s"
exit $status
