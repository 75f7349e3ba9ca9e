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
# The same fuzzers built for 32-bit Linux (build-fuzz32/, clang -m32), where
# size_t is 32 bits: every regression input and seed is replayed there, and
# each fuzzer runs for $XWD_FUZZ32_SECONDS (default 0: none). Skipped where
# clang has no i386 fuzzer runtime.
runtime="$(clang -m32 -print-file-name=libclang_rt.fuzzer-i386.a 2>/dev/null || true)"
if [ -f "$runtime" ]; then
  build32=build-fuzz32
  cmake -S . -B "$build32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/fuzz/toolchain-clang-linux32.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXWD_BUILD_FUZZ=ON -DXWD_BUILD_TESTS=OFF -DXWD_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$build32"
  seconds32="${XWD_FUZZ32_SECONDS:-0}"
  for target in probe load save readers; do
    fuzzer="$root/$build32/bin/fuzz_$target"
    echo "-- fuzz_$target (32-bit): regression inputs and seeds"
    inputs=("fuzz/seeds/$target"/*)
    if compgen -G "tests/regressions/$target/*" >/dev/null; then inputs+=("tests/regressions/$target"/*); fi
    "$fuzzer" -runs=1 "${inputs[@]}" >"$work/$target-32.log" 2>&1 ||
      { tail -40 "$work/$target-32.log"; echo "fuzz_$target (32-bit): an input fails"; exit 1; }
    [ "$seconds32" -gt 0 ] || continue
    echo "-- fuzz_$target (32-bit): ${seconds32}s"
    mkdir -p "$work/$target-32"
    if ! "$fuzzer" -max_total_time="$seconds32" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$artifacts/$target-32-" "$work/$target-32" "fuzz/seeds/$target" >"$work/$target-32.log" 2>&1; then
      tail -60 "$work/$target-32.log"
      echo "fuzz_$target (32-bit) found something; input kept in $artifacts/"
      exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$work/$target-32.log" | sed "s/^/   /"
  done
else
  echo "-- no i386 fuzzer runtime for clang: the 32-bit fuzzers are skipped"
fi
echo "fuzzers found nothing"
