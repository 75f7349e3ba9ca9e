#!/usr/bin/env bash
# The 64-bit Windows build (build-win64/, x86_64 mingw-w64, 64-bit Wine):
# the same checks as the 32-bit one, by scripts/suites/60-win32.sh.
exec env XWD_WIN_BITS=64 bash "$(dirname "$0")/60-win32.sh" "$@"
