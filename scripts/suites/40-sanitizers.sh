#!/usr/bin/env bash
# Sanitizer builds: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), again with clang's implicit
# integer truncation checks (build-ubsan-int/: a 64-bit size cut to 32 bits
# without a cast), and the thread test under ThreadSanitizer (build-tsan/).
# Any sanitizer report fails the run.
# Uses clang++ (or $XWD_SANITIZER_CXX, e.g. g++).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/lib/known_state.sh
# The presets use clang; XWD_SANITIZER_CXX=g++ builds with GCC instead.
compiler_args=()
if [ -n "${XWD_SANITIZER_CXX:-}" ]; then
  cc="${XWD_SANITIZER_CXX/clang++/clang}"
  compiler_args=("-DCMAKE_CXX_COMPILER=$XWD_SANITIZER_CXX" "-DCMAKE_C_COMPILER=${cc/g++/gcc}")
fi

echo "-- ASan + UBSan: every test (build-asan/)"
cmake --preset asan "${compiler_args[@]}" >/dev/null
# Only what runs here (the plug-in suites build their own targets in the
# same folders).
cmake --build build-asan --target xwd_tests xwdfilter xwdconv_format_tests xwdconv_cli_tests xwdconv_program_tests
# The export-list test counts every dynamic symbol of the filter, and the
# undefined-behaviour sanitizer adds function type records of its own there;
# the plain build runs that test.
(cd build-asan/bin &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./xwd_tests --gtest_brief=1 --gtest_filter=-Platform.FilterLoadsByNameWithExactlyTheThreeExports &&
  ./xwdconv_format_tests --gtest_brief=1 && ./xwdconv_cli_tests --gtest_brief=1 &&
  ./xwdconv_program_tests --gtest_brief=1)

# Truncation checks are clang's; unsigned wrap-around is left unchecked, as
# the row kernels and hashes rely on it.
if [ -z "${XWD_SANITIZER_CXX:-}" ] || [[ "$XWD_SANITIZER_CXX" == *clang* ]]; then
  echo "-- UBSan + implicit integer truncation: every test (build-ubsan-int/)"
  cmake --preset ubsan-int "${compiler_args[@]}" >/dev/null
  cmake --build build-ubsan-int --target xwd_tests xwdfilter xwdconv_format_tests xwdconv_cli_tests \
    xwdconv_program_tests xwdconv_batch_tests xwdconv_deflate_tests
  (cd build-ubsan-int/bin &&
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 &&
    ./xwd_tests --gtest_brief=1 --gtest_filter=-Platform.FilterLoadsByNameWithExactlyTheThreeExports &&
    ./xwdconv_format_tests --gtest_brief=1 && ./xwdconv_cli_tests --gtest_brief=1 &&
    ./xwdconv_program_tests --gtest_brief=1 && ./xwdconv_batch_tests --gtest_brief=1 &&
    ./xwdconv_deflate_tests --gtest_brief=1)
fi

echo "-- TSan: the thread test, xwdconv's batches and its PNG deflate threads (build-tsan/)"
cmake --preset tsan -DXWD_BUILD_TOOLS=ON "${compiler_args[@]}" >/dev/null
cmake --build build-tsan --target xwd_tests xwdfilter xwdconv xwdconv_batch_tests xwdconv_deflate_tests
tsan_out="$(mktemp -d)"
trap 'rm -rf "$tsan_out"' EXIT
# A picture of three deflate pieces, converted alone and in a batch.
python3 -c 'import sys
sys.stdout.buffer.write(b"P6 1024 1024 255\n" + bytes((x * y + x // 7) % 256 for y in range(1024) for x in range(3072)))' \
  > "$tsan_out/big.ppm"
(cd build-tsan/bin &&
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 &&
  ./xwd_tests --gtest_brief=1 --gtest_filter='Threads.*:KernelTable.*' &&
  ./xwdconv_batch_tests --gtest_brief=1 && ./xwdconv_deflate_tests --gtest_brief=1 &&
  ./xwdconv convert "$tsan_out/big.ppm" "$tsan_out/alone.png" &&
  ./xwdconv convert -j 4 --to png --out "$tsan_out" "$root"/samples/*.xwd "$tsan_out/big.ppm")
echo "sanitizer suites passed"
