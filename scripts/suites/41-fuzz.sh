#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang), replays the regression
# inputs in tests/regressions/<target>/, then runs each fuzzer for a bounded
# time ($XWD_FUZZ_SECONDS, default 60) on a scratch copy of its seed corpus;
# then replays the inputs through a 32-bit build of the same fuzzers.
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

# fuzz_for FUZZER TARGET NAME SECONDS: fuzzes from the target's seeds for
# SECONDS, keeping what it finds under NAME in $artifacts/.
fuzz_for() {
  local fuzzer=$1 target=$2 name=$3 seconds=$4
  echo "-- fuzz_$name: ${seconds}s"
  mkdir -p "$work/$name"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$name-" "$work/$name" "fuzz/seeds/$target" >"$work/$name.log" 2>&1; then
    tail -60 "$work/$name.log"
    echo "fuzz_$name found something; input kept in $artifacts/"
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$work/$name.log" | sed "s/^/   /"
}

for target in probe load save readers; do
  fuzzer="$root/$build/bin/fuzz_$target"
  regressions="tests/regressions/$target"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "-- fuzz_$target: regression inputs"
    "$fuzzer" -runs=1 "$regressions"/* >"$work/$target-regressions.log" 2>&1 ||
      { tail -40 "$work/$target-regressions.log"; echo "fuzz_$target: a regression input fails"; exit 1; }
  fi
  fuzz_for "$fuzzer" "$target" "$target" "$seconds"
done
# The same fuzzers built for 32-bit Linux (build-fuzz32/, clang -m32), where
# size_t is 32 bits: every regression input and seed is replayed there, and
# each fuzzer runs for $XWD_FUZZ32_SECONDS (default 0: none). Skipped where
# clang has no i386 fuzzer runtime.
runtime="$(clang -m32 -print-file-name=libclang_rt.fuzzer-i386.a 2>/dev/null || true)"
if [ -f "$runtime" ]; then
  build32=build-fuzz32
  cmake --preset fuzz32 >/dev/null
  cmake --build "$build32"
  seconds32="${XWD_FUZZ32_SECONDS:-0}"
  for target in probe load save readers; do
    fuzzer="$root/$build32/bin/fuzz_$target"
    echo "-- fuzz_$target (32-bit): regression inputs and seeds"
    inputs=("fuzz/seeds/$target"/*)
    if compgen -G "tests/regressions/$target/*" >/dev/null; then inputs+=("tests/regressions/$target"/*); fi
    "$fuzzer" -runs=1 "${inputs[@]}" >"$work/$target-32.log" 2>&1 ||
      { tail -40 "$work/$target-32.log"; echo "fuzz_$target (32-bit): an input fails"; exit 1; }
    if [ "$seconds32" -gt 0 ]; then fuzz_for "$fuzzer" "$target" "$target-32" "$seconds32"; fi
  done
else
  echo "-- no i386 fuzzer runtime for clang: the 32-bit fuzzers are skipped"
fi
echo "fuzzers found nothing"
