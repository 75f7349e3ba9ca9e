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
source scripts/lib/known_state.sh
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

# The regression inputs first, then the timed runs side by side, as many at
# once as this process has cores (each target still fuzzes $seconds s on
# one core); their lines are shown in target order once all have ended.
targets=(probe load save readers)
for target in "${targets[@]}"; do
  fuzzer="$root/$build/bin/fuzz_$target"
  regressions="tests/regressions/$target"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "-- fuzz_$target: regression inputs"
    "$fuzzer" -runs=1 "$regressions"/* >"$work/$target-regressions.log" 2>&1 ||
      { tail -40 "$work/$target-regressions.log"; echo "fuzz_$target: a regression input fails"; exit 1; }
  fi
done
at_once="$(nproc)"
found=0
for ((first = 0; first < ${#targets[@]}; first += at_once)); do
  pids=()
  for target in "${targets[@]:first:at_once}"; do
    fuzz_for "$root/$build/bin/fuzz_$target" "$target" "$target" "$seconds" >"$work/$target.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || found=1; done
done
for target in "${targets[@]}"; do cat "$work/$target.out"; done
[ "$found" -eq 0 ] || exit 1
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
