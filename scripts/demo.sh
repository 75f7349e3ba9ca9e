#!/usr/bin/env bash
# The main job on the bundled samples: builds the filter and the converter,
# then probes every sample XWD file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${XWD_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target xwdconv xwdfilter >/dev/null
"$build/bin/xwdconv" info samples/*.xwd
