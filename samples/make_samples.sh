#!/usr/bin/env bash
# Makes the bundled sample XWD files, all from real writers, by picking a few
# files of the test corpus (scripts/make_corpus.sh): xwd dumps of Xvfb
# screens showing a colourful picture (ZPixmap and -xy, depths 24 and 8),
# ImageMagick writes (true colour, palette) and netpbm writes (true colour,
# palette, grey, bilevel). Needs ImageMagick, netpbm, python3, Xvfb, xwd and
# xdpyinfo. Run from anywhere; writes into this folder.
set -euo pipefail
cd "$(dirname "$0")"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
bash ../scripts/make_corpus.sh "$corpus" >/dev/null

picks=(xvfb-24 xvfb-24-xy xvfb-8 xvfb-8-xy im-truecolor im-palette
       netpbm-ppm netpbm-ppm-palette netpbm-pgm netpbm-pbm)
for name in "${picks[@]}"; do
  [ -e "$corpus/$name.xwd" ] || { echo "make_samples: the corpus has no $name.xwd" >&2; exit 1; }
done
rm -f ./*.xwd
for name in "${picks[@]}"; do cp "$corpus/$name.xwd" .; done
ls -l ./*.xwd
