#!/usr/bin/env bash
# Sanitizer builds: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and the thread test under
# ThreadSanitizer (build-tsan/). Any sanitizer report fails the run.
# Uses clang++ (or $XWD_SANITIZER_CXX, e.g. g++).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
cxx="${XWD_SANITIZER_CXX:-clang++}"
cc="${cxx/clang++/clang}"
cc="${cc/g++/gcc}"

configure() {  # build-dir flags extra-cmake-args...
  local dir="$1" flags="$2"
  shift 2
  CC="$cc" CXX="$cxx" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "$@" >/dev/null
}

echo "-- ASan + UBSan: every test (build-asan/)"
configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-asan
# The export-list test counts every dynamic symbol of the filter, and the
# undefined-behaviour sanitizer adds function type records of its own there;
# the plain build runs that test.
(cd build-asan/bin &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./xwd_tests --gtest_brief=1 --gtest_filter=-Platform.FilterLoadsByNameWithExactlyTheThreeExports)

echo "-- TSan: the thread test (build-tsan/)"
configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer" -DXWD_BUILD_TOOLS=OFF
cmake --build build-tsan --target xwd_tests xwdfilter
(cd build-tsan/bin &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ./xwd_tests --gtest_brief=1 --gtest_filter='Threads.*:KernelTable.*')
echo "sanitizer suites passed"
