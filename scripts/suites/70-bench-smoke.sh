#!/usr/bin/env bash
# Benchmark smoke test: builds the benchmarks and runs each once on tiny
# inputs, so they keep building and working. Times nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${XWD_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXWD_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target xwd_bench make_bench_file micro_bench >/dev/null
bin="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
for kind in z8 z24in32 z24msb bit1 xy24; do
  "$bin/make_bench_file" "$kind" 67 5 "$work/$kind.xwd"
  "$bin/xwd_bench" load "$work/$kind.xwd" --repeat 1 >/dev/null
  passed=$((passed + 1))
done
for bits in 1 8 24 32; do
  "$bin/xwd_bench" save "$bits" 33 3 "$work/save$bits.xwd" --repeat 1 >/dev/null
  passed=$((passed + 1))
done
if [ -x "$bin/micro_bench" ]; then
  "$bin/micro_bench" --benchmark_min_time=0.001 --benchmark_filter='/4$|ReverseBits|SwapNibbles' >/dev/null 2>&1
  passed=$((passed + 1))
fi
echo "bench-smoke: $passed passed, 0 failed"
