#!/usr/bin/env bash
# The Debian package (cmake --build BUILD --target package, i.e. cpack -G DEB):
#   - its contents: program, manual page, libraries, headers, pkg-config
#     file, CMake package, plug-ins, copyright file, shlibs, the ldconfig
#     trigger; no lintian errors (when lintian is installed);
#   - the manual page names every option --help names, and renders;
#   - dpkg -i, then xwdconv, man, pkg-config and the thumbnailer (through the
#     GdkPixbuf and MIME caches the package's triggers refreshed) on a dump
#     without its .xwd name; then apt-get remove: the thumbnailer no longer
#     reads it and the system is as before, bar dpkg's own records and
#     man-db's index (rebuilt by its trigger, never the same bytes).
# The install and removal run in a throw-away overlay copy of this system
# when root may make one (scripts/lib/overlay.sh), else on the system itself
# with XWD_DEB_TEST_ON_SYSTEM=1 (the package is removed again on any exit),
# else they are skipped.
# Uses the build scripts/test.sh made (build/, or $XWD_BUILD_DIR), made whole.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$(dirname "$0")/../lib/overlay.sh"
suite_name="deb suite"
build="${XWD_BUILD_DIR:-$root/build}"
if ! have dpkg-deb; then
  skip_many 6 "dpkg-deb not installed"
  suite_summary
  exit 0
fi
suite_build default "$build" all
suite_workdir

if ! (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
  tail -20 "$work/cpack.log"
  fail "cpack -G DEB"
  suite_summary
  exit 1
fi
deb="$(ls "$work"/cpack/xwdfilter_*.deb)"
arch_libdir="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"

# ---- Contents ----
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||')"
missing=()
for f in usr/bin/xwdconv usr/share/man/man1/xwdconv.1.gz \
         "$arch_libdir"/libxwdkernel.so.1 "$arch_libdir"/libxwdfilter.so.1 "$arch_libdir"/libxwdhost.so.1 \
         usr/include/xwdfilter/xwd_host.h "$arch_libdir"/pkgconfig/xwdfilter.pc \
         "$arch_libdir"/cmake/xwdfilter/xwdfilterConfig.cmake \
         "$arch_libdir"/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-xwd.so \
         usr/share/mime/packages/xwdfilter.xml usr/share/thumbnailers/xwd.thumbnailer \
         usr/share/doc/xwdfilter/copyright; do
  grep -qxF "$f" <<<"$contents" || missing+=("$f")
done
[ ${#missing[@]} -eq 0 ] && pass || fail "not in the .deb: ${missing[*]}"
# Nothing outside /usr, no install record (a package's files are dpkg's to track).
outside="$(grep -vE '^usr/' <<<"$contents" | grep -v '^$')"
[ -z "$outside" ] && ! grep -q 'share/xwdfilter' <<<"$contents" && pass ||
  fail "the .deb holds $outside $(grep 'share/xwdfilter' <<<"$contents")"
control="$work/control"
dpkg-deb -e "$deb" "$control"
grep -q '^Depends:.*libgdk-pixbuf' "$control/control" && grep -qx 'libxwdhost 1 xwdfilter (>= [0-9.]*)' "$control/shlibs" &&
  grep -qx 'activate-noawait ldconfig' "$control/triggers" && ! grep -qE '^[^#]*ldconfig' "$control/postinst" "$control/postrm" &&
  grep -q '^License: MIT' <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/xwdfilter/copyright) &&
  pass || fail "control, shlibs or copyright: $(cat "$control/control" "$control/shlibs")"

# Debian's own checker (optional): no errors. Its warnings are those of one
# package for libraries, headers and plug-ins alike.
if have lintian; then
  errors="$(lintian "$deb" 2>&1 | grep '^E: ')"
  [ -z "$errors" ] && pass || fail "lintian: $errors"
else
  skip "lintian not installed"
fi

# ---- The manual page: every option of --help, rendered ----
page="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/xwdconv.1.gz | gunzip)"
rendered="$(MANWIDTH=250 man -l - 2>"$work/man.err" <<<"$page")"
absent=()
for option in $("$build/bin/xwdconv" --help | grep -oE '(^|[ ,[])--?[a-z][a-z0-9]*' | grep -oE -- '--?[a-z0-9]+' | sort -u); do
  grep -qF -- "$option" <<<"$rendered" || absent+=("$option")
done
[ ${#absent[@]} -eq 0 ] && [ ! -s "$work/man.err" ] &&
  grep -q '^SYNOPSIS' <<<"$rendered" && grep -q '^EXIT STATUS' <<<"$rendered" && grep -q '^EXAMPLES' <<<"$rendered" &&
  pass || fail "manual page: options not in it: ${absent[*]}; $(head -3 "$work/man.err")"

# ---- dpkg -i, use, apt-get remove ----
# The checks as one script, run as root in the copy or on the system; its
# results in $io, the folder the copy shares.
io="$work/overlay/io"
mkdir -p "$io"
cp "$root/samples/im-palette.xwd" "$io/dump"
cp "$deb" "$io/xwdfilter.deb"
(cd "$io" && "$build/bin/xwdconv" info dump > want-info)
check_script="set -e
  cd '$io'
  dpkg -i xwdfilter.deb > dpkg-i.log 2>&1
  env -u XWD_FILTER_LIBRARY /usr/bin/xwdconv info dump > info
  man -w xwdconv > man-path
  env -u PKG_CONFIG_PATH pkg-config --libs xwdfilter > libs
  gdk-pixbuf-thumbnailer -s 32 dump installed.png
  DEBIAN_FRONTEND=noninteractive apt-get remove -y xwdfilter > remove.log 2>&1
  if gdk-pixbuf-thumbnailer -s 32 dump removed.png 2>/dev/null; then touch still-read; fi
  if dpkg-query -W -f='\${Status}' xwdfilter 2>/dev/null | grep -q 'ok installed'; then touch still-installed; fi"
on_system=0
if overlay_usable; then
  overlay_run "$work/overlay" "$check_script" >"$work/run.log" 2>&1
  status=$?
elif [ "${XWD_DEB_TEST_ON_SYSTEM:-0}" = 1 ] && [ "$(id -u)" = 0 ] && ! dpkg-query -W xwdfilter >/dev/null 2>&1; then
  on_system=1
  suite_on_exit 'dpkg-query -W xwdfilter >/dev/null 2>&1 && dpkg -r xwdfilter >/dev/null'
  bash -c "$check_script" >"$work/run.log" 2>&1
  status=$?
else
  skip_many 3 "dpkg -i / apt-get remove: no overlay copy of the system here (root, unshare, overlayfs); XWD_DEB_TEST_ON_SYSTEM=1 runs them on this system"
  suite_summary
  exit $?
fi
if [ "$status" -ne 0 ]; then
  cp -r "$io" "$build/deb-test-io" 2>/dev/null
  fail "dpkg -i, use, apt-get remove: $(tail -5 "$work/run.log") $(tail -5 "$io"/*.log 2>/dev/null)"
else
  cmp -s "$io/info" "$io/want-info" && [ "$(cat "$io/man-path")" = /usr/share/man/man1/xwdconv.1.gz ] &&
    [ "$(echo $(cat "$io/libs"))" = "-lxwdhost -lxwdkernel" ] && [ -s "$io/installed.png" ] && pass ||
    fail "installed: xwdconv info, man -w, pkg-config or the thumbnailer: $(cat "$io/info" "$io/man-path" "$io/libs")"
  [ ! -e "$io/still-read" ] && [ ! -e "$io/still-installed" ] && pass ||
    fail "after apt-get remove the package or its loader is still there: $(ls "$io")"
  if [ "$on_system" = 1 ]; then
    skip "the system as before: only checked in an overlay copy"
  else
    changes="$(overlay_changes "$work/overlay" "$work" /var/lib/dpkg /var/log /var/cache/apt /var/cache/debconf /var/cache/ldconfig /var/lib/apt /var/cache/man)"
    [ -z "$changes" ] && pass || fail "after apt-get remove the system differs: $(head -10 <<<"$changes")"
  fi
fi

suite_summary
