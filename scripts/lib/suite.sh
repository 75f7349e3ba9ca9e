# suite.sh - what every suite in scripts/suites/ does the same way; sourced, not run:
#
#   source "$(dirname "$0")/../lib/suite.sh"
#   suite_name="formats suite"             # the prefix of the closing line
#   suite_build default "$build" xwdconv xwdfilter
#   suite_workdir                          # $work, removed on exit
#   ... pass / fail WHY / skip WHY / skip_many N WHY ...
#   suite_summary                          # "NAME: N passed, N failed[, N skipped]"
#
# Sets root (the source tree). Cleanups registered with suite_on_exit run in
# the reverse order on exit, also after INT, TERM or HUP.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/known_state.sh"
suite_name="${suite_name:-$(basename "$0" .sh)}"
passed=0
failed=0
skipped=0

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# skip WHY: one check not run; skip_many N WHY: N checks not run.
skip() { skipped=$((skipped + 1)); echo "skip: $*"; }
skip_many() { skipped=$((skipped + $1)); shift; echo "skip: $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# Pixels of a picture file as 8-bit RGB, decoded by ImageMagick.
im_rgb() { convert "$1" -depth 8 "rgb:$2" 2>/dev/null; }

# Largest difference between two files byte by byte (9999 when their
# lengths differ, so a mismatch never passes as a small error).
maxdiff() {
  python3 -c 'import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
print(9999 if len(a) != len(b) else max((abs(x - y) for x, y in zip(a, b)), default=0))' "$1" "$2"
}

# The closing line test.sh adds up; the status says whether any check failed.
suite_summary() {
  local skips=""
  [ "$skipped" -gt 0 ] && skips=", $skipped skipped"
  echo "$suite_name: $passed passed, $failed failed$skips"
  [ "$failed" -eq 0 ]
}

# suite_build PRESET DIR TARGET...: configures DIR from the preset and
# builds the targets, quietly. A failed build shows its log and ends the
# suite as one failed check.
suite_build() {
  local preset="$1" dir="$2" log
  shift 2
  if ! log="$(cd "$root" && cmake --preset "$preset" -B "$dir" 2>&1 && cmake --build "$dir" --target "$@" 2>&1)"; then
    echo "$log"
    echo "$suite_name: the build failed"
    fail "build of $*"
    suite_summary
    exit 1
  fi
}

suite_cleanups=()
# suite_on_exit COMMAND: runs COMMAND (a string for eval) when the suite ends.
suite_on_exit() { suite_cleanups+=("$1"); }
suite_cleanup() {
  local i
  for ((i = ${#suite_cleanups[@]} - 1; i >= 0; i--)); do eval "${suite_cleanups[i]}" || true; done
}
trap suite_cleanup EXIT
trap 'exit 1' INT TERM HUP

# suite_workdir: a temporary folder in $work, removed when the suite ends.
suite_workdir() {
  work="$(mktemp -d)"
  suite_on_exit 'rm -rf "$work"'
}

# suite_install BUILD PREFIX [MANIFEST]: cmake --install BUILD into PREFIX
# without touching the record of the user's own last install
# (BUILD/install_manifest.txt and BUILD/xwd_last_install.txt are put back);
# this install's manifest goes to MANIFEST when given.
suite_install() {
  local build="$1" prefix="$2" manifest="${3:-}" saved status f
  # An install takes every target of the build: a suite run alone from a
  # fresh clone has built only its own.
  cmake --build "$build" || return 1
  saved="$(mktemp -d)"
  for f in install_manifest.txt xwd_last_install.txt; do
    [ -e "$build/$f" ] && cp -p "$build/$f" "$saved/$f"
  done
  cmake --install "$build" --prefix "$prefix"
  status=$?
  [ -n "$manifest" ] && cp "$build/install_manifest.txt" "$manifest" 2>/dev/null
  for f in install_manifest.txt xwd_last_install.txt; do
    if [ -e "$saved/$f" ]; then cp -p "$saved/$f" "$build/$f"; else rm -f "$build/$f"; fi
  done
  rm -rf "$saved"
  return "$status"
}
