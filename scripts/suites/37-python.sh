#!/usr/bin/env bash
# The Python package (python/): its pytest tests (python/tests) with Debian's
# own /usr/bin/python3 (python3-pil, python3-numpy, python3-pytest), never
# whichever python3 comes first on PATH:
#   - against the host library of the build (XWD_HOST_LIBRARY), on the
#     samples, the fuzz seeds and the real-file corpus (scripts/make_corpus.sh,
#     unless XWD_CORPUS_DIR names one); each pytest test counts as one check;
#   - the same tests once under ASan+UBSan (build-asan/: the host library and
#     filter built with the sanitizers, their runtime preloaded into python);
#   - the package as a user installs it: cmake --install into a temporary
#     prefix, pip install --no-build-isolation into a venv that sees the
#     system's packages, found through the prefix's pkg-config file alone.
# Uses the build scripts/test.sh made (build/, or $XWD_BUILD_DIR).
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="Python suite"
build="${XWD_BUILD_DIR:-$root/build}"
python=/usr/bin/python3
suite_build default "$build" xwdhost_shared xwdfilter xwdconv
suite_workdir

if ! "$python" -c 'import PIL, numpy, pytest' 2>/dev/null; then
  skip "Debian's python3-pil, python3-numpy and python3-pytest are not installed"
  suite_summary
  exit 0
fi

corpus="${XWD_CORPUS_DIR:-}"
if [ -z "$corpus" ]; then
  corpus="$work/corpus"
  mkdir -p "$corpus"
  bash "$root/scripts/make_corpus.sh" "$corpus" >/dev/null 2>&1 || echo "note: the corpus is incomplete"
fi

# run_pytest WHAT ENV...: the tests with the environment given; pytest's own
# counts join the suite's. Exit 5 (nothing collected) is a failure: the
# tests went missing.
run_pytest() {
  local what="$1" log="$work/pytest.log" status counts n
  shift
  (cd "$root/python" && env "$@" XWD_XWDCONV="$build/bin/xwdconv" XWD_CORPUS_DIR="$corpus" PYTHONPATH="$root/python" \
     PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -q -p no:cacheprovider tests) >"$log" 2>&1
  status=$?
  counts="$(tail -n 1 "$log")"
  if [ "$status" -eq 5 ]; then
    fail "$what: pytest collected no tests"
    return
  fi
  for kind in passed failed skipped; do
    n="$(grep -oE "[0-9]+ $kind" <<<"$counts" | grep -oE '^[0-9]+' || true)"
    case "$kind" in
      passed) passed=$((passed + ${n:-0})) ;;
      failed) failed=$((failed + ${n:-0})) ;;
      skipped) skipped=$((skipped + ${n:-0})) ;;
    esac
  done
  if [ "$status" -ne 0 ]; then
    grep -E '^(FAILED|ERROR)|Error' "$log" | head -n 40
    [[ "$counts" == *failed* ]] || fail "$what: pytest ended with status $status: $counts"
  fi
}

run_pytest "plain build" XWD_HOST_LIBRARY="$build/bin/libxwdhost.so"

# ---- Under the sanitizers ----
asan_runtime="$(clang -print-file-name=libclang_rt.asan-x86_64.so 2>/dev/null)"
if [ -e "$asan_runtime" ] && (suite_build asan "$root/build-asan" xwdhost_shared xwdfilter) >/dev/null; then
  before_failed=$failed
  passed_before=$passed
  run_pytest "ASan build" XWD_HOST_LIBRARY="$root/build-asan/bin/libxwdhost.so" LD_PRELOAD="$asan_runtime" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The second run's tests repeat the first's: one check says whether it was clean.
  if [ "$failed" -eq "$before_failed" ] && [ "$passed" -gt "$passed_before" ]; then passed=$((passed_before + 1))
  else passed=$passed_before; fail "the tests under AddressSanitizer"; fi
else
  skip "no ASan build (clang's ASan runtime or the asan preset)"
fi

# ---- Installed as a user installs it ----
prefix="$work/prefix"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
venv="$work/venv"
cp -r "$root/python" "$work/package"
rm -rf "$work/package/build" "$work/package/"*.egg-info
if suite_install "$build" "$prefix" >/dev/null &&
   "$python" -m venv --system-site-packages "$venv" &&
   "$venv/bin/python" -m pip install -q --no-index --no-build-isolation "$work/package" >"$work/pip.log" 2>&1; then
  pass
  if (cd "$work" && env -u XWD_HOST_LIBRARY -u XWD_FILTER_LIBRARY -u LD_LIBRARY_PATH \
        PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" "$venv/bin/python" - "$root/samples/xvfb-8.xwd" <<'PY'
import sys
import numpy
from PIL import Image
import xwdfilter, xwdfilter.pillow
from xwdfilter import _host
assert _host.host().path.startswith(sys.prefix.rsplit("/venv", 1)[0] + "/prefix/"), _host.host().path
with Image.open(sys.argv[1]) as im:
    assert numpy.array_equal(numpy.asarray(im.convert("RGB")), xwdfilter.read(sys.argv[1]))
PY
  ); then pass; else fail "the installed package does not find the installed host library, or reads differently"; fi
else
  cat "$work/pip.log" 2>/dev/null
  fail "cmake --install, or pip install --no-build-isolation into a venv"
fi

suite_summary
