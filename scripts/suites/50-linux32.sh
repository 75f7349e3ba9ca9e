#!/usr/bin/env bash
# The 32-bit Linux build: the kernel, the filter and the tests compiled with
# -m32 in build-linux32/, where pointers are 4 bytes and the records take the
# exact offsets of the 32-bit interface (checked while compiling). Runs the
# whole test suite and fails on any failure. xwdconv is built too, without
# PNG (only the 64-bit libpng is installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/lib/known_state.sh
build="$root/build-linux32"
start=$SECONDS

cmake --preset linux32 >/dev/null
cmake --build "$build"

# The runner prints failures in full and then its summary.
status=0
(cd "$build/bin" && ./xwd_tests --gtest_brief=1) || status=$?
# xwdconv's own tests (built without PNG here: no 32-bit libpng to link).
for runner in xwdconv_format_tests xwdconv_cli_tests xwdconv_program_tests; do
  (cd "$build/bin" && "./$runner" --gtest_brief=1) || status=$?
done
echo "linux32: $((SECONDS - start)) s"
exit $status
