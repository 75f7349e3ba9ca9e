#!/usr/bin/env bash
# Builds the project and runs every test: the native suite (ctest), then
# each suite in scripts/suites/ (in name order). Every suite runs, whatever
# the ones before it said; the end is one table (suite, passed, failed,
# skipped, seconds) and one line adding up what every runner reported. The
# exit status is 1 when any suite failed.
#
# Each suite starts from the same state, whatever this shell inherited
# (scripts/lib/known_state.sh).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${XWD_BUILD_DIR:-$root/build}"
# The suites use this build rather than configuring one of their own.
export XWD_BUILD_DIR="$build"
source scripts/lib/known_state.sh
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# counts LOG: "passed failed skipped" from GoogleTest summaries ("[  PASSED  ]
# N tests", "[  SKIPPED ] N tests", "[  FAILED  ] N tests") and the suites'
# own "N passed, N failed[, N skipped]" lines.
counts() {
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
    END { printf "%d %d %d\n", passed, failed, skipped }
  ' "$1"
}

rows=()
any_failed=0
# record NAME STATUS SECONDS LOG: one row of the table. A runner that failed
# without a count of its own failures counts as one failure.
record() {
  local name="$1" status="$2" seconds="$3" passed failed skipped
  read -r passed failed skipped < <(counts "$4")
  if [ "$status" -ne 0 ]; then
    any_failed=1
    [ "$failed" -gt 0 ] || failed=1
  fi
  rows+=("$name $passed $failed $skipped $seconds")
}

start=$SECONDS
status=0
{ cmake --preset default -B "$build" >/dev/null && cmake --build "$build"; } >"$logs/build.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || cat "$logs/build.log"
record build "$status" $((SECONDS - start)) /dev/null

start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -V -j "$(nproc)" >"$logs/native.full" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$logs/native.full"
  echo "native suite failed"
fi
grep -E '\[  (PASSED  |SKIPPED |FAILED  )\] [0-9]|tests passed' "$logs/native.full" | sed 's/^[0-9]*: //' >"$logs/native.log"
grep 'tests passed' "$logs/native.log"
record native "$status" $((SECONDS - start)) "$logs/native.log"

for suite in scripts/suites/*.sh; do
  [ -e "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  echo "== $name.sh"
  start=$SECONDS
  bash "$suite" 2>&1 | tee "$logs/$name.log"
  record "$name" "${PIPESTATUS[0]}" $((SECONDS - start)) "$logs/$name.log"
done

echo
printf '%-18s %7s %7s %8s %8s\n' suite passed failed skipped seconds
total_passed=0 total_failed=0 total_skipped=0 total_seconds=0
for row in "${rows[@]}"; do
  read -r name passed failed skipped seconds <<<"$row"
  printf '%-18s %7d %7d %8d %8d\n' "$name" "$passed" "$failed" "$skipped" "$seconds"
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped)) total_seconds=$((total_seconds + seconds))
done
printf '%-18s %7s %7s %8s %8d\n' "(all)" "" "" "" "$total_seconds"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$any_failed"
