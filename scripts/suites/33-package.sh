#!/usr/bin/env bash
# The installed package as a host writer uses it:
#   - cmake --install into a temporary prefix: headers, the three libraries
#     with versioned sonames, xwdconv (which finds its filter in ../lib),
#     the pkg-config file and the CMake package;
#   - tests/package (find_package, the kernel alone) and its version check;
#   - examples/ (a whole host in C: probe, load to PPM, save from PPM),
#     built through find_package and through pkg-config, run with no
#     LD_LIBRARY_PATH, its results compared with xwdconv's.
# Uses the build scripts/test.sh made (build/, or $XWD_BUILD_DIR;
# $XWD_PACKAGE_BUILD_DIR for one of its own), built whole: cmake --install
# installs every target the tree defines (the GdkPixbuf loader and the Qt
# plugins too, where their packages are installed).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="package suite"
build="${XWD_PACKAGE_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
suite_build default "$build" all
xwdconv="$build/bin/xwdconv"
suite_workdir
sample="$root/samples/im-palette.xwd"

prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" >/dev/null; then
  fail "cmake --install"
  suite_summary
  exit 1
fi
for f in include/xwdfilter/xwd_filter.h include/xwdfilter/xwd_kernel.h include/xwdfilter/xwd_host.h \
         lib/libxwdfilter.so lib/libxwdkernel.so lib/libxwdhost.so bin/xwdconv lib/pkgconfig/xwdfilter.pc \
         lib/cmake/xwdfilter/xwdfilterConfig.cmake lib/cmake/xwdfilter/xwdfilterConfigVersion.cmake \
         lib/cmake/xwdfilter/xwdfilterTargets.cmake; do
  [ -e "$prefix/$f" ] && pass || fail "not installed: $f"
done
# Versioned sonames: a host built against 1.x asks for libX.so.1.
for lib in xwdkernel xwdfilter xwdhost; do
  soname="$(readelf -d "$prefix/lib/lib$lib.so" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$lib.so.1" ] && [ -e "$prefix/lib/lib$lib.so.1" ] && pass || fail "lib$lib.so: soname '$soname'"
done
want="$("$xwdconv" info "$sample")"
[ "$("$prefix/bin/xwdconv" info "$sample")" = "$want" ] && pass || fail "installed xwdconv does not find its filter"

# An outside CMake project: find_package, the kernel target, the headers, the filter's path.
pkgbuild="$work/package-build"
if cmake -S "$root/tests/package" -B "$pkgbuild" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
   cmake --build "$pkgbuild" >/dev/null; then
  line="$("$pkgbuild/probe_file" "$sample")"
  [[ "$want" == *"$(echo "$line" | awk '{print $1}'), $(echo "$line" | awk '{print $2}' | sed 's/x/ x /')"* ]] &&
    pass || fail "outside project probe: '$line' vs '$want'"
else
  fail "outside CMake project does not configure or build against the installed package"
fi
# The version file refuses another major version.
if cmake -S "$root/tests/package" -B "$work/package-v2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DXWD_WANT_VERSION=2.0 >/dev/null 2>&1; then fail "find_package(xwdfilter 2.0) accepted 1.x"; else pass; fi

# check_example NAME PROGRAM: the example host probes, loads every sample
# to the PPM xwdconv makes of it, and saves a PPM that reads back the same.
check_example() {
  local how="$1" program="$2" f base ok=1
  for f in "$root"/samples/*.xwd; do
    base="$work/$how-$(basename "$f" .xwd)"
    if ! env -u LD_LIBRARY_PATH "$program" info "$f" | grep -qE '^X1[01] [0-9]+x[0-9]+ depth [0-9]+$' ||
       ! env -u LD_LIBRARY_PATH "$program" load "$f" "$base.ppm" ||
       ! "$xwdconv" convert --to ppm "$f" -o "$base.want.ppm" || ! cmp -s "$base.ppm" "$base.want.ppm" ||
       ! env -u LD_LIBRARY_PATH "$program" save "$base.ppm" "$base.saved.xwd" ||
       ! "$xwdconv" convert "$base.saved.xwd" "$base.back.ppm" || ! cmp -s "$base.ppm" "$base.back.ppm"; then
      fail "example host built with $how: $(basename "$f")"
      ok=0
    fi
  done
  [ "$ok" = 1 ] && pass
  err="$(env -u LD_LIBRARY_PATH "$program" load "$work" "$work/x.ppm" 2>&1)"
  [ $? -eq 1 ] && [[ "$err" == *"(status "* ]] && pass || fail "example host built with $how, a folder: '$err'"
}

exbuild="$work/example-build"
if cmake -S "$root/examples" -B "$exbuild" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
   cmake --build "$exbuild" >/dev/null; then
  check_example find_package "$exbuild/xwd_host_example"
else
  fail "examples/ does not configure or build against the installed package"
fi

# The same programs through pkg-config alone: its flags carry the rpath, so
# neither needs LD_LIBRARY_PATH.
if have pkg-config; then
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  # shellcheck disable=SC2046
  if cc -Wall -Wextra -Werror -o "$work/example_pc" "$root/examples/xwd_host_example.c" \
       $(pkg-config --cflags --libs xwdfilter); then
    check_example pkg-config "$work/example_pc"
  else
    fail "pkg-config build of the example host"
  fi
  filterlib="$(pkg-config --variable=filterlibrary xwdfilter)"
  # shellcheck disable=SC2046
  if [ -e "$filterlib" ] && cc -o "$work/probe_pc" "$root/tests/package/probe_file.c" -DXWD_FILTER_PATH="\"$filterlib\"" \
       $(pkg-config --cflags --libs xwdfilter) -ldl &&
     [ "$(env -u LD_LIBRARY_PATH "$work/probe_pc" "$sample")" = "$line" ]; then pass
  else fail "pkg-config build of the probe program, run without LD_LIBRARY_PATH"; fi
else
  skip "pkg-config not installed"
fi

suite_summary
