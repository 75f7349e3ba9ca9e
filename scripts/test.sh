#!/usr/bin/env bash
# Builds the project and runs every test: the native suite, then each extra
# suite in scripts/suites/ (in name order). Ends with one line that adds up
# what every runner reported.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${XWD_BUILD_DIR:-$root/build}"
# The suites use this build rather than configuring one of their own.
export XWD_BUILD_DIR="$build"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

cmake --preset default -B "$build" >/dev/null
cmake --build "$build"
if ! ctest --test-dir "$build" --output-on-failure -V -j "$(nproc)" >"$log.native" 2>&1; then
  cat "$log.native"
  echo "native suite failed"
  exit 1
fi
grep -E '\[  (PASSED  |SKIPPED |FAILED  )\] [0-9]|tests passed' "$log.native" | sed 's/^[0-9]*: //' | tee -a "$log"
rm -f "$log.native"
for suite in scripts/suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $(basename "$suite")"
  bash "$suite" 2>&1 | tee -a "$log"
done

# GoogleTest summaries ("[  PASSED  ] N tests", "[  SKIPPED ] N tests") and
# the suites' own "N passed, N failed[, N skipped]" lines.
awk '
  /\[  PASSED  \] [0-9]+ test/ { passed += $4 }
  /\[  SKIPPED \] [0-9]+ test/ { skipped += $4 }
  /\[  FAILED  \] [0-9]+ test/ { failed += $4 }
  /[0-9]+ passed, [0-9]+ failed/ {
    for (i = 1; i < NF; i++) {
      if ($(i + 1) ~ /^passed,?$/) passed += $i
      if ($(i + 1) ~ /^failed,?$/) failed += $i
      if ($(i + 1) ~ /^skipped,?$/) skipped += $i
    }
  }
  END { printf "total: %d passed, %d failed, %d skipped\n", passed, failed, skipped }
' "$log"
