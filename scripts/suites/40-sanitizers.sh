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
# The presets use clang; XWD_SANITIZER_CXX=g++ builds with GCC instead.
compiler_args=()
if [ -n "${XWD_SANITIZER_CXX:-}" ]; then
  cc="${XWD_SANITIZER_CXX/clang++/clang}"
  compiler_args=("-DCMAKE_CXX_COMPILER=$XWD_SANITIZER_CXX" "-DCMAKE_C_COMPILER=${cc/g++/gcc}")
fi

echo "-- ASan + UBSan: every test (build-asan/)"
cmake --preset asan "${compiler_args[@]}" >/dev/null
cmake --build build-asan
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
  cmake --build build-ubsan-int
  (cd build-ubsan-int/bin &&
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 &&
    ./xwd_tests --gtest_brief=1 --gtest_filter=-Platform.FilterLoadsByNameWithExactlyTheThreeExports &&
    ./xwdconv_format_tests --gtest_brief=1 && ./xwdconv_cli_tests --gtest_brief=1 &&
    ./xwdconv_program_tests --gtest_brief=1)
fi

echo "-- TSan: the thread test (build-tsan/)"
cmake --preset tsan "${compiler_args[@]}" >/dev/null
cmake --build build-tsan --target xwd_tests xwdfilter
(cd build-tsan/bin &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ./xwd_tests --gtest_brief=1 --gtest_filter='Threads.*:KernelTable.*')
echo "sanitizer suites passed"
