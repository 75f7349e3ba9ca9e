#!/usr/bin/env bash
# The Qt image plug-in where the unit tests cannot reach (those run in
# ctest as qt6.* and qt5.*: QImageReader and QImageWriter against xwdconv):
#   - those tests on the real-file corpus (scripts/make_corpus.sh, unless
#     XWD_CORPUS_DIR names one), plain and under ASan+UBSan (build-asan/),
#     and their concurrent reads under TSan (build-tsan/);
#   - cmake --install into a temporary prefix puts each Qt's plug-in under
#     that Qt's plugins/imageformats folder, where it finds the installed
#     filter; the reader and writer tests pass against the installed copy;
#   - a real Qt 5 viewer, qimgv, opens screen dumps under this suite's own
#     Xvfb with the plug-in from the build tree (QT_PLUGIN_PATH): a 24-bit
#     dump of a screen showing a test picture through xwud, and the 8-bit
#     PseudoColor dump in samples/. The screen, dumped with xwd -root, must
#     hold each dump's pixels exactly; without the plug-in it must not.
#     The screenshots are kept in build/qt-suite/ to look at.
# Uses the build scripts/test.sh makes (build/, or $XWD_BUILD_DIR).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
source "$root/scripts/lib/xvfb.sh"
suite_name="Qt suite"
build="${XWD_BUILD_DIR:-$root/build}"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"
shots="$build/qt-suite"
mkdir -p "$shots"

suite_workdir
client_pid=""
stop_client() {
  if [ -n "$client_pid" ]; then
    kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
  fi
  client_pid=""
}
suite_on_exit xvfb_stop
suite_on_exit stop_client

# The Qt versions whose plug-in this build has (each is left out when its
# development files were not found).
targets="$(cmake --build "$build" --target help 2>/dev/null)"
qts=()
for n in 6 5; do
  if grep -q "xwd_qt${n}_tests" <<<"$targets"; then
    qts+=("$n")
  else
    skip_many 6 "Qt $n: its plug-in is not in this build (no Qt $n development files)"
  fi
done
qt_targets=()
for n in "${qts[@]}"; do qt_targets+=("xwd_qt${n}_plugin" "xwd_qt${n}_tests"); done
[ "${#qt_targets[@]}" -gt 0 ] && suite_build default "$build" "${qt_targets[@]}"

# ---- The reader and writer tests, on the real-file corpus ------------------------
# Plain and under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), and the concurrent reads under ThreadSanitizer
# (build-tsan/). ctest runs them too, without the corpus.
corpus="${XWD_CORPUS_DIR:-}"
if [ -z "$corpus" ]; then
  corpus="$work/corpus"
  mkdir -p "$corpus"
  bash "$root/scripts/make_corpus.sh" "$corpus" >"$work/corpus.log" 2>&1 || echo "note: the corpus is incomplete"
fi
# run_tests WHAT LOG PROGRAM [ARGUMENTS...]: one check, the failures shown.
run_tests() {
  local what="$1" log="$2"
  shift 2
  if XWD_CORPUS_DIR="$corpus" "$@" >"$log" 2>&1; then
    pass
  else
    grep -E 'Failure|FAILED|Which is|ERROR|runtime error' "$log" | head -n 20
    fail "$what"
  fi
}
sanitizer_targets=(xwdconv xwdfilter "${qt_targets[@]}")
for n in "${qts[@]}"; do
  run_tests "Qt $n: the reader and writer tests" "$work/plain-$n.log" "$build/bin/xwd_qt${n}_tests"
done
if [ "${#qts[@]}" -gt 0 ] && (suite_build asan "$root/build-asan" "${sanitizer_targets[@]}") >"$work/asan-build.log"; then
  for n in "${qts[@]}"; do
    run_tests "Qt $n: the reader and writer tests under ASan and UBSan" "$work/asan-$n.log" \
      env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$root/build-asan/bin/xwd_qt${n}_tests"
  done
elif [ "${#qts[@]}" -gt 0 ]; then
  grep -v "^$suite_name: " "$work/asan-build.log"
  fail "the ASan build of the Qt plug-ins and their tests"
fi
if [ "${#qts[@]}" -gt 0 ] && (suite_build tsan "$root/build-tsan" "${qt_targets[@]}") >"$work/tsan-build.log"; then
  for n in "${qts[@]}"; do
    run_tests "Qt $n: concurrent reads under TSan" "$work/tsan-$n.log" \
      env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$root/scripts/lib/tsan-suppressions.txt" \
      "$root/build-tsan/bin/xwd_qt${n}_tests" --gtest_filter='Reading.ThreadsReadAtOnce' --gtest_repeat=5
  done
elif [ "${#qts[@]}" -gt 0 ]; then
  grep -v "^$suite_name: " "$work/tsan-build.log"
  fail "the TSan build of the Qt plug-ins and their tests"
fi

# ---- Installed --------------------------------------------------------------
prefix="$work/prefix"
if suite_install "$build" "$prefix" >"$work/install.log" 2>&1; then
  for n in "${qts[@]}"; do
    plugin="$(find "$prefix" -path "*/qt$n/plugins/imageformats/libqxwd.so" | head -n 1)"
    if [ -z "$plugin" ]; then
      fail "Qt $n: no plug-in under $prefix/.../qt$n/plugins/imageformats"
      skip_many 2 "Qt $n: not installed"
      continue
    fi
    pass
    filter="$(ldd "$plugin" | awk '/libxwdfilter/ { print $3 }')"
    case "$(realpath -m "$filter")" in
      "$(realpath "$prefix")"/*) pass ;;
      *) fail "Qt $n: the installed plug-in finds the filter at '$filter', not in the prefix" ;;
    esac
    if XWD_QT_PLUGIN_ROOT="${plugin%/imageformats/*}" "$build/bin/xwd_qt${n}_tests" >"$work/installed-$n.log" 2>&1; then
      pass
    else
      grep -E 'Failure|FAILED|Which is' "$work/installed-$n.log" | head -n 20
      fail "Qt $n: the reader and writer tests fail with the installed plug-in"
    fi
  done
else
  cat "$work/install.log"
  fail "cmake --install into a temporary prefix"
fi

# ---- A real viewer ------------------------------------------------------------

# The test picture, and the finder of a picture in a screenshot (find) or
# of any window at all (lit).
pictures="$root/scripts/lib/screen_picture.py"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree

# screenshot NAME: the whole screen of $xvfb_display as $work/NAME.ppm.
screenshot() {
  DISPLAY="$xvfb_display" xwd -root -silent -out "$work/$1.xwd" 2>/dev/null &&
    "$xwdconv" convert "$work/$1.xwd" "$work/$1.ppm" 2>/dev/null
}

# wait_for_picture NAME PICTURE.ppm SECONDS: 0 once the screen shows the
# picture (a loaded machine may take a while to start a viewer).
wait_for_picture() {
  local deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    screenshot "$1" && python3 "$pictures" find "$work/$1.ppm" "$2" >/dev/null && return 0
    sleep 0.5
  done
  return 1
}

# A picture whose neighbouring rows all differ, filling the 320x240 screen
# the real screen dump is taken from.
python3 "$pictures" make "$work/picture.ppm" 320 240

viewer_checks=4
if ! have qimgv || ! have Xvfb || ! have xwd || ! have xwud || ! grep -qx 5 <<<"$(printf '%s\n' "${qts[@]}")"; then
  skip_many "$viewer_checks" "qimgv, Xvfb, xwd, xwud or the Qt 5 plug-in missing"
elif ! "$xwdconv" convert "$work/picture.ppm" "$work/picture.xwd"; then
  fail "xwdconv cannot write the test picture"
elif ! xvfb_start -screen 0 320x240x24; then
  fail "Xvfb does not start: $xvfb_error"
else
  # The screen dump: the picture shown by xwud, dumped with xwd -root.
  DISPLAY="$xvfb_display" xwud -in "$work/picture.xwd" >/dev/null 2>&1 &
  client_pid=$!
  if wait_for_picture dump "$work/picture.ppm" 60; then
    pass
    cp "$work/dump.xwd" "$work/screen-dump.xwd"
  else
    fail "xwud did not show the test picture on a 320x240 screen"
  fi
  stop_client
  xvfb_stop

  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  # qimgv with its settings in the work folder; QT_PLUGIN_PATH as given.
  viewer() {
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
      XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb DISPLAY="$xvfb_display" "$@" \
      qimgv "$file" >>"$work/qimgv.log" 2>&1 &
    client_pid=$!
  }
  if ! xvfb_start -screen 0 1024x768x24; then
    fail "Xvfb does not start: $xvfb_error"
    skip_many $((viewer_checks - 1)) "no screen for qimgv"
  else
    for file in "$work/screen-dump.xwd" "$root/samples/xvfb-8.xwd"; do
      [ -e "$file" ] || { skip "no $(basename "$file")"; continue; }
      name="$(basename "$file" .xwd)"
      "$xwdconv" convert "$file" "$work/$name-want.ppm"
      viewer env QT_PLUGIN_PATH="$build/plugins/qt5"
      if wait_for_picture "qimgv-$name" "$work/$name-want.ppm" 60; then
        pass
      else
        fail "qimgv with the plug-in does not show $(basename "$file") (see $shots/qimgv-$name.png)"
      fi
      "$xwdconv" convert "$work/qimgv-$name.xwd" "$shots/qimgv-$name.png" 2>/dev/null
      stop_client
    done
    # Without the plug-in the same viewer must not show the dump, or the
    # check above proves nothing: wait until its window is up, then a while.
    file="$work/screen-dump.xwd"
    viewer env -u QT_PLUGIN_PATH
    deadline=$((SECONDS + 60))
    until { screenshot qimgv-without && python3 "$pictures" lit "$work/qimgv-without.ppm"; } ||
      [ "$SECONDS" -ge "$deadline" ]; do sleep 0.5; done
    sleep 3
    screenshot qimgv-without
    "$xwdconv" convert "$work/qimgv-without.xwd" "$shots/qimgv-without-plugin.png" 2>/dev/null
    # With the project installed where Qt looks itself (cmake --install
    # --prefix /usr), no viewer runs without the plug-in.
    system_plugin="/usr/$(sed -n 's/^XWD_QT5_PLUGIN_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")/libqxwd.so"
    if [ ! -e "$file" ]; then
      skip "no screen dump to open without the plug-in"
    elif [ -e "$system_plugin" ]; then
      skip "qimgv without the plug-in: it is installed in Qt's own folder ($system_plugin)"
    elif python3 "$pictures" find "$work/qimgv-without.ppm" "$work/screen-dump-want.ppm" >/dev/null; then
      fail "qimgv shows the dump without our plug-in: the check above does not test it"
    else
      pass
    fi
    stop_client
  fi
fi

suite_summary
