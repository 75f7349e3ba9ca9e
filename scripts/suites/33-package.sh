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
# $XWD_PACKAGE_BUILD_DIR for one of its own), made whole, since it installs all of it.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$(dirname "$0")/../lib/overlay.sh"
suite_name="package suite"
build="${XWD_PACKAGE_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
suite_build default "$build" all
xwdconv="$build/bin/xwdconv"
suite_workdir
# The user's own record of their last install, which no check may change.
for f in install_manifest.txt xwd_last_install.txt; do
  [ -e "$build/$f" ] && cp -p "$build/$f" "$work/user-$f"
done
sample="$root/samples/im-palette.xwd"

prefix="$work/prefix"
# The library folder below the prefix (lib/x86_64-linux-gnu on Debian).
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
if ! suite_install "$build" "$prefix" >/dev/null; then
  fail "cmake --install"
  suite_summary
  exit 1
fi
for f in include/xwdfilter/xwd_filter.h include/xwdfilter/xwd_kernel.h include/xwdfilter/xwd_host.h \
         "$libdir"/libxwdfilter.so "$libdir"/libxwdkernel.so "$libdir"/libxwdhost.so bin/xwdconv \
         "$libdir"/pkgconfig/xwdfilter.pc "$libdir"/cmake/xwdfilter/xwdfilterConfig.cmake \
         "$libdir"/cmake/xwdfilter/xwdfilterConfigVersion.cmake "$libdir"/cmake/xwdfilter/xwdfilterTargets.cmake \
         share/doc/xwdfilter/copyright share/man/man1/xwdconv.1.gz; do
  [ -e "$prefix/$f" ] && pass || fail "not installed: $f"
done
# Versioned sonames: a host built against 1.x asks for libX.so.1.
for lib in xwdkernel xwdfilter xwdhost; do
  soname="$(readelf -d "$prefix/$libdir/lib$lib.so" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$lib.so.1" ] && [ -e "$prefix/$libdir/lib$lib.so.1" ] && pass || fail "lib$lib.so: soname '$soname'"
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
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  # Paths from the prefix installed to; an rpath, since that is no system folder.
  [ "$(pkg-config --variable=prefix xwdfilter)" = "$prefix" ] &&
    [ "$(echo $(pkg-config --libs xwdfilter))" = "-L$prefix/$libdir -Wl,-rpath,$prefix/$libdir -lxwdhost -lxwdkernel" ] &&
    pass || fail "pkg-config flags: $(pkg-config --libs xwdfilter)"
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

# ---- Uninstall ----
# snapshot DIR: every path below DIR with its type and contents.
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort && find . -type f -exec md5sum {} + | sort)
}
# A prefix in use: a foreign file beside ours, in folders both use. Two
# installs (the second over the first, which also put a file there that the
# second does not, as a build of more parts or an older version does), then
# the uninstall: the prefix as before, its other files kept, the folders
# the install made gone.
used="$work/used-prefix"
mkdir -p "$used/share/mime/packages" "$used/bin"
echo other > "$used/share/mime/packages/other.xml"
echo other > "$used/bin/other"
before="$(snapshot "$used")"
record="$used/share/xwdfilter/install-record.cmake"
if suite_install "$build" "$used" >/dev/null && echo earlier > "$used/bin/xwdconv-earlier" &&
   sed -i "s|^set(XWD_RECORD_FILES|&\n  \"$used/bin/xwdconv-earlier\"|" "$record" &&
   suite_install "$build" "$used" >"$work/reinstall.log" &&
   cmake -D PREFIX="$used" -P "$build/uninstall.cmake" >"$work/uninstall.log"; then
  [ "$(snapshot "$used")" = "$before" ] && pass ||
    fail "uninstall did not leave the prefix as it was: $(diff <(echo "$before") <(snapshot "$used") | head -5)"
else
  fail "install, install again, uninstall: $(cat "$work/reinstall.log" "$work/uninstall.log" 2>/dev/null | tail -3)"
fi
# Another prefix gets the commands for the caches, with the real query
# tool: run as printed, they make the thumbnailer read a dump without its
# name from there; the uninstall then removes the caches they made too.
if [ -e "$build/plugins/gdkpixbuf/loaders.cache" ] && have gdk-pixbuf-thumbnailer; then
  other="$work/other prefix"  # a space: the printed commands must quote it
  cp "$sample" "$work/dump"
  if suite_install "$build" "$other" >"$work/other.log" &&
     grep -qF "$(pkg-config gdk-pixbuf-2.0 --variable=gdk_pixbuf_query_loaders) " "$work/other.log" &&
     (eval "$(grep '^  ' "$work/other.log")" && gdk-pixbuf-thumbnailer -s 32 "$work/dump" "$work/other.png") 2>"$work/other.err" &&
     [ -s "$work/other.png" ]; then pass
  else
    fail "another prefix: the printed cache commands do not make the loader usable: $(grep '^  ' "$work/other.log") $(cat "$work/other.err")"
  fi
  cmake -D PREFIX="$other" -P "$build/uninstall.cmake" >/dev/null && [ ! -e "$other" ] && pass ||
    fail "another prefix: the uninstall left $(find "$other" 2>/dev/null | head -5)"
fi
# The uninstall target: the last install from this build, a fresh prefix gone whole.
# The prefix is given relative, from the folder above it: the pkg-config file names it whole.
fresh="$work/fresh-prefix"
saved_last="$(cat "$build/xwd_last_install.txt" 2>/dev/null)"
if (cd "$work" && suite_install "$build" fresh-prefix >/dev/null) && echo "$fresh" > "$build/xwd_last_install.txt" &&
   grep -qxF "prefix=$fresh" "$fresh/$libdir/pkgconfig/xwdfilter.pc" &&
   cmake --build "$build" --target uninstall >/dev/null; then
  [ ! -e "$fresh" ] && pass || fail "the uninstall target left: $(find "$fresh" | head -5)"
else
  fail "cmake --build --target uninstall after an install"
fi
if [ -n "$saved_last" ]; then echo "$saved_last" > "$build/xwd_last_install.txt"; else rm -f "$build/xwd_last_install.txt"; fi
# No record, no uninstall: says so and fails.
if cmake -D PREFIX="$work/nothing" -P "$build/uninstall.cmake" >/dev/null 2>"$work/none.log"; then
  fail "uninstall of a prefix never installed to succeeded"
else
  grep -q "No install of xwdfilter" "$work/none.log" && pass || fail "uninstall without a record: $(cat "$work/none.log")"
fi

# /usr itself, in a throw-away copy of this system: the install refreshes
# GdkPixbuf's loader cache and the MIME database (a dump without its .xwd
# name then thumbnails), pkg-config and the CMake package give no rpath
# (a program built with find_package runs without one), and after the uninstall
# the thumbnailer no longer reads the dump and nothing outside the build
# folder differs from the system: files, loader cache, MIME database.
if ! overlay_usable; then
  skip "install into /usr: needs root, unshare and overlayfs for a throw-away copy of the system"
elif ! [ -e "$build/plugins/gdkpixbuf/loaders.cache" ] || ! have gdk-pixbuf-thumbnailer; then
  skip "install into /usr: the GdkPixbuf loader or gdk-pixbuf-thumbnailer is missing"
else
  ov="$work/overlay"
  io="$ov/io"
  mkdir -p "$io"
  cp "$root/samples/im-palette.xwd" "$io/dump"
  if overlay_run "$ov" "set -e
      cmake --install '$build' --prefix /usr > '$io/install.log' 2>&1
      gdk-pixbuf-thumbnailer -s 32 '$io/dump' '$io/installed.png'
      echo \$(env -u PKG_CONFIG_PATH pkg-config --libs xwdfilter) > '$io/libs'
      cmake -S '$root/tests/package' -B '$io/pkg' -G Ninja > '$io/pkg.log' 2>&1 && cmake --build '$io/pkg' >> '$io/pkg.log' 2>&1
      '$io/pkg/probe_file' '$root/samples/im-palette.xwd' > '$io/probe'
      readelf -d '$io/pkg/probe_file' | grep -E 'RPATH|RUNPATH' > '$io/pkg-rpath' || true
      cmake --build '$build' --target uninstall > '$io/uninstall.log' 2>&1
      if gdk-pixbuf-thumbnailer -s 32 '$io/dump' '$io/uninstalled.png' 2>/dev/null; then touch '$io/still-read'; fi" \
     >"$work/overlay.log" 2>&1; then
    grep -q "Updated GdkPixbuf's loader cache" "$io/install.log" && grep -q "Updated the MIME database" "$io/install.log" &&
      [ -s "$io/installed.png" ] && pass || fail "install into /usr: caches not refreshed: $(cat "$io/install.log" | tail -5)"
    [ "$(cat "$io/libs")" = "-lxwdhost -lxwdkernel" ] && [ -s "$io/probe" ] && [ ! -s "$io/pkg-rpath" ] && pass ||
      fail "/usr: pkg-config '$(cat "$io/libs")', find_package program's run path '$(cat "$io/pkg-rpath")'"
    [ ! -e "$io/still-read" ] && pass || fail "after the uninstall from /usr the thumbnailer still reads the dump"
    changes="$(overlay_changes "$ov" "$build" "$ov")"
    [ -z "$changes" ] && pass || fail "uninstall from /usr left the system changed: $(head -10 <<<"$changes")"
  else
    fail "install into /usr and uninstall, in a copy of the system: $(tail -5 "$work/overlay.log" "$io"/*.log 2>/dev/null)"
  fi
fi

# None of it touched the user's own install record.
for f in install_manifest.txt xwd_last_install.txt; do
  if [ -e "$work/user-$f" ]; then cmp -s "$work/user-$f" "$build/$f"; else [ ! -e "$build/$f" ]; fi ||
    fail "the suite changed $build/$f"
done
pass

suite_summary
