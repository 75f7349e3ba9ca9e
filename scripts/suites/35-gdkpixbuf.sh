#!/usr/bin/env bash
# The GdkPixbuf loader module, in GdkPixbuf's API and in real programs:
#   - the module's test program (every sample, the real-file corpus, xwdconv's
#     saves, damaged and hostile files), in the build test.sh made (build/),
#     again under AddressSanitizer (build-asan/) and its concurrent loads
#     under ThreadSanitizer (build-tsan/);
#   - gdk-pixbuf-thumbnailer through our .thumbnailer entry's command line;
#   - Eye of GNOME under Xvfb opening a screen dump, checked from a screenshot;
#   - cmake --install into a prefix: nothing written outside it, and the
#     installed module loads the installed filter.
# Skipped, with a message, where GdkPixbuf's development files are missing.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/xvfb.sh"
suite_name="GdkPixbuf suite"
build="${XWD_GDKPIXBUF_BUILD_DIR:-$root/build}"
pictures="$root/scripts/lib/screen_picture.py"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree

if ! pkg-config --exists gdk-pixbuf-2.0; then
  skip_many 6 "GdkPixbuf's development files are not installed"
  suite_summary
  exit
fi
suite_build default "$build" xwd_gdkpixbuf_tests pixbufloader-xwd-cache xwdconv
suite_workdir
suite_on_exit xvfb_stop
xwdconv="$build/bin/xwdconv"

# with_module BUILD COMMAND...: COMMAND with BUILD's module and MIME database.
with_module() {
  local module_build="$1/plugins/gdkpixbuf"
  shift
  GDK_PIXBUF_MODULE_FILE="$module_build/loaders.cache" \
    XDG_DATA_DIRS="$module_build/share:/usr/local/share:/usr/share" G_SLICE=always-malloc "$@"
}

# ---- The test program, plain and under the sanitizers ----
corpus="${XWD_CORPUS_DIR:-}"
if [ -z "$corpus" ]; then
  corpus="$work/corpus"
  mkdir -p "$corpus"
  bash "$root/scripts/make_corpus.sh" "$corpus" >/dev/null 2>&1 || echo "note: the corpus is incomplete"
fi
if XWD_CORPUS_DIR="$corpus" with_module "$build" "$build/bin/xwd_gdkpixbuf_tests" --gtest_brief=1; then
  pass
else
  fail "the GdkPixbuf test program"
fi

(suite_build asan "$root/build-asan" xwd_gdkpixbuf_tests pixbufloader-xwd-cache xwdconv) >/dev/null
if XWD_CORPUS_DIR="$corpus" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   with_module "$root/build-asan" "$root/build-asan/bin/xwd_gdkpixbuf_tests" --gtest_brief=1; then
  pass
else
  fail "the GdkPixbuf test program under AddressSanitizer"
fi

(suite_build tsan "$root/build-tsan" xwd_gdkpixbuf_tests pixbufloader-xwd-cache) >/dev/null
# Each run is a new process, so the filter and the module are first used on
# the test's threads.
tsan_clean=yes
for _ in 1 2 3; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$root/scripts/lib/tsan-suppressions.txt" \
    with_module "$root/build-tsan" "$root/build-tsan/bin/xwd_gdkpixbuf_tests" --gtest_brief=1 \
      --gtest_filter='Threads.*' || tsan_clean=""
done
if [ -n "$tsan_clean" ]; then
  pass
else
  fail "concurrent loads through the module under ThreadSanitizer"
fi

# ---- A real screen dump ----
# The picture shown on a screen of its own size, dumped with xwd -root.
python3 "$pictures" make "$work/picture.ppm"
shot="$work/shot.xwd"
if xvfb_start -screen 0 320x200x24; then
  DISPLAY=$xvfb_display display -geometry +0+0 -borderwidth 0 "$work/picture.ppm" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 120); do
    DISPLAY=$xvfb_display xwd -root -silent > "$shot" 2>/dev/null &&
      "$xwdconv" convert "$shot" "$work/shot.ppm" 2>/dev/null &&
      cmp -s "$work/shot.ppm" "$work/picture.ppm" && break
    sleep 0.5
  done
  kill "$display_pid" 2>/dev/null; wait "$display_pid" 2>/dev/null
  xvfb_stop
else
  echo "note: Xvfb did not start: $xvfb_error"
fi
if ! cmp -s "$work/shot.ppm" "$work/picture.ppm"; then
  # No screen: the same picture through xwdconv stands in for the dump.
  echo "note: no screen dump ($(cmp "$work/shot.ppm" "$work/picture.ppm" 2>&1)); using xwdconv's XWD of the picture"
  "$xwdconv" convert "$work/picture.ppm" "$shot"
fi

# ---- Thumbnails through our .thumbnailer entry ----
entry="$root/plugins/gdkpixbuf/xwd.thumbnailer"
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
thumb="$work/thumb.png"
command_line="${exec_line//%s/128}"
command_line="${command_line//%u/file://$shot}"  # file managers pass a URI
command_line="${command_line//%o/$thumb}"
if ! grep -qx 'MimeType=image/x-xwindowdump;' "$entry"; then
  fail "the thumbnailer entry is not for image/x-xwindowdump"
elif ! with_module "$build" bash -c "$command_line" || [ ! -s "$thumb" ]; then
  fail "the thumbnailer entry's command ($command_line) made no thumbnail"
else
  size="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$thumb")"
  convert "$thumb" -depth 8 "ppm:$work/thumb.ppm" 2>/dev/null
  if [ "$size" = "128 80" ] && python3 "$pictures" near "$work/thumb.ppm" "$work/picture.ppm" 12 >/dev/null; then
    pass
  else
    fail "gdk-pixbuf-thumbnailer -s 128: a thumbnail of $size that does not look like the picture"
  fi
fi

# ---- Eye of GNOME under Xvfb ----
if ! have eog; then
  skip "eog is not installed"
elif ! xvfb_start -screen 0 1024x768x24; then
  fail "Xvfb did not start: $xvfb_error"
else
  mkdir -p "$work/home"
  DISPLAY=$xvfb_display HOME="$work/home" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    with_module "$build" eog "$shot" >"$work/eog.log" 2>&1 &
  eog_pid=$!
  suite_on_exit "kill $eog_pid 2>/dev/null"
  found=""
  for _ in $(seq 120); do
    if DISPLAY=$xvfb_display xwd -root -silent > "$work/screen.xwd" 2>/dev/null &&
       "$xwdconv" convert "$work/screen.xwd" "$work/screen.ppm" 2>/dev/null &&
       found="$(python3 "$pictures" find "$work/screen.ppm" "$work/picture.ppm")"; then
      break
    fi
    found=""
    sleep 0.5
  done
  kill "$eog_pid" 2>/dev/null; wait "$eog_pid" 2>/dev/null
  xvfb_stop
  if [ -n "$found" ]; then
    pass
  else
    "$xwdconv" convert "$work/screen.xwd" "$build/eog-screen.png" 2>/dev/null
    fail "eog did not show the screen dump pixel for pixel (screenshot: build/eog-screen.png); $(head -c 300 "$work/eog.log")"
  fi
fi

# ---- Install into a prefix ----
prefix="$work/prefix"
if suite_install "$build" "$prefix" "$work/install_manifest.txt" >"$work/install.log" 2>&1; then
  outside="$(grep -v "^$prefix/" "$work/install_manifest.txt" || true)"
  moduledir="$(pkg-config gdk-pixbuf-2.0 --variable=gdk_pixbuf_moduledir)"
  module="$prefix${moduledir#"$(pkg-config gdk-pixbuf-2.0 --variable=prefix)"}/libpixbufloader-xwd.so"
  if [ -n "$outside" ]; then
    fail "cmake --install wrote outside the prefix: $outside"
  elif [ ! -f "$module" ] || [ ! -f "$prefix/share/thumbnailers/xwd.thumbnailer" ] ||
       [ ! -f "$prefix/share/mime/packages/xwdfilter.xml" ]; then
    fail "cmake --install: the module, the thumbnailer entry or the MIME package is missing"
  elif ! linked="$(ldd "$module")" || ! grep -q "libxwdfilter\.so[.0-9]* => $prefix/" <<<"$linked"; then
    # (grep -q reads from a variable: in a pipe it could end ldd early, which
    # pipefail would count as a failure)
    fail "the installed module does not load the installed filter: $(grep xwd <<<"$linked")"
  else
    "$(pkg-config gdk-pixbuf-2.0 --variable=gdk_pixbuf_query_loaders)" "$module" > "$work/installed.cache" 2>/dev/null
    mkdir -p "$prefix/share/mime" && update-mime-database "$prefix/share/mime" 2>/dev/null
    cp "$shot" "$work/no-extension"
    if GDK_PIXBUF_MODULE_FILE="$work/installed.cache" XDG_DATA_DIRS="$prefix/share:/usr/share" \
       gdk-pixbuf-thumbnailer -s 64 "$work/no-extension" "$work/installed-thumb.png" && [ -s "$work/installed-thumb.png" ]; then
      pass
    else
      fail "the installed module and MIME package do not read a screen dump without its .xwd name"
    fi
  fi
else
  fail "cmake --install: $(tail -3 "$work/install.log")"
fi

suite_summary
