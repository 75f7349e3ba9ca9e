#!/usr/bin/env bash
# Benchmark smoke test: builds the benchmarks and runs each once on tiny
# inputs, so they keep building and working. Times nothing. Counts each run
# that ends well as a pass and each that does not as a failure.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="bench-smoke"
build="${XWD_BENCH_BUILD:-$root/build-bench}"
suite_build bench "$build" xwd_bench make_bench_file micro_bench
bin="$build/bin"
suite_workdir

# check NAME COMMAND...: one check, the run ending well.
check() {
  local name="$1"
  shift
  if "$@" >"$work/out.log" 2>&1; then
    pass
  else
    fail "$name:"
    tail -5 "$work/out.log"
  fi
}
for kind in z8 z24in32 z24msb z16 bit1 xy24; do
  check "make $kind" "$bin/make_bench_file" "$kind" 67 5 "$work/$kind.xwd"
  check "load $kind" "$bin/xwd_bench" load "$work/$kind.xwd" --repeat 1
done
check "ratio-load" "$bin/xwd_bench" ratio-load "$work/z8.xwd" "$work/xy24.xwd" --rounds 1
for bits in 1 8 24 32; do
  check "save $bits" "$bin/xwd_bench" save "$bits" 33 3 "$work/save$bits.xwd" --repeat 1
done
check "ratio-save" "$bin/xwd_bench" ratio-save 8 33 3 "$work/ratio.xwd" --rounds 1
if [ -x "$bin/micro_bench" ]; then
  check micro_bench "$bin/micro_bench" --benchmark_min_time=0.001 --benchmark_filter='/4$|ReverseBits|SwapNibbles'
fi
suite_summary
