#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang), replays the regression
# inputs in tests/regressions/<target>/, then runs each fuzzer for a bounded
# time ($XWD_FUZZ_SECONDS, default 60) on a scratch copy of its seed corpus.
# Any finding (crash, sanitizer report, broken check, timeout, leak of a
# kernel block) fails the run; its input is kept in build-fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
seconds="${XWD_FUZZ_SECONDS:-60}"
build=build-fuzz

cmake --preset fuzz >/dev/null
cmake --build "$build"

artifacts="$root/$build/artifacts"
mkdir -p "$artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in probe load save readers; do
  fuzzer="$root/$build/bin/fuzz_$target"
  regressions="tests/regressions/$target"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "-- fuzz_$target: regression inputs"
    "$fuzzer" -runs=1 "$regressions"/* >"$work/$target-regressions.log" 2>&1 ||
      { tail -40 "$work/$target-regressions.log"; echo "fuzz_$target: a regression input fails"; exit 1; }
  fi
  echo "-- fuzz_$target: ${seconds}s"
  mkdir -p "$work/$target"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$target-" "$work/$target" "fuzz/seeds/$target" >"$work/$target.log" 2>&1; then
    tail -60 "$work/$target.log"
    echo "fuzz_$target found something; input kept in $artifacts/"
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$work/$target.log" | sed "s/^/   /"
done
echo "fuzzers found nothing"
