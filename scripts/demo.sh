#!/usr/bin/env bash
# The main job on the bundled samples: builds the filter and xwdconv, converts
# every samples/*.xwd to PNG and one of those PNGs back to XWD. The results go
# to demo/ inside the build folder (build/, or $XWD_BUILD_DIR), never into
# the source tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${XWD_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Everything `cmake --install` installs, so the install can follow the demo.
cmake --build "$build" --target installables >/dev/null
xwdconv="$build/bin/xwdconv"
out="$build/demo"
mkdir -p "$out"

shopt -s nullglob
samples=(samples/*.xwd)
if [ ${#samples[@]} -eq 0 ]; then
  echo "no sample XWD files in samples/" >&2
  exit 1
fi

"$xwdconv" info "${samples[@]}"
echo
for f in "${samples[@]}"; do
  png="$out/$(basename "$f" .xwd).png"
  "$xwdconv" convert "$f" "$png"
  echo "$f -> $png"
done

# One PNG back to XWD, at the depth its colours need.
first="$out/$(basename "${samples[0]}" .xwd).png"
back="$out/$(basename "${samples[0]}" .xwd)-from-png.xwd"
"$xwdconv" convert "$first" "$back"
echo "$first -> $back"
"$xwdconv" info "$back"
echo
echo "results in $out"
echo "xwdconv is $xwdconv (cmake --install \"$build\" --prefix ~/.local puts it in ~/.local/bin;"
echo "cmake --build \"$build\" --target uninstall removes that install again)"
