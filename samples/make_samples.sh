#!/usr/bin/env bash
# Makes the bundled sample XWD files with real writers: ImageMagick, netpbm
# and, when Xvfb is installed, xwd dumping a virtual X screen.
# Run from anywhere; writes into this folder.
set -euo pipefail
cd "$(dirname "$0")"

# A small colourful picture to start from.
convert -size 64x48 gradient:red-blue \( -size 64x48 gradient:yellow-green -rotate 90 -resize 64x48! \) \
        -compose multiply -composite -depth 8 PPM:source.ppm

convert source.ppm -depth 8 im-truecolor.xwd                       # ImageMagick, 24-bit
convert source.ppm -colors 16 -type Palette im-palette.xwd         # ImageMagick, PseudoColor
pnmtoxwd source.ppm > netpbm-truecolor.xwd 2>/dev/null             # netpbm, DirectColor
ppmtopgm source.ppm | pnmtoxwd > netpbm-gray.xwd 2>/dev/null       # netpbm, grey
ppmtopgm source.ppm | pgmtopbm -threshold | pnmtoxwd > netpbm-bilevel.xwd 2>/dev/null

if command -v Xvfb >/dev/null && command -v xwd >/dev/null; then
  display=:97
  Xvfb $display -screen 0 64x48x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo -display $display >/dev/null 2>&1 && break; sleep 0.1; done
  DISPLAY=$display display -window root source.ppm >/dev/null 2>&1 || true
  DISPLAY=$display xwd -root -silent > xwd-root-24.xwd
fi
rm -f source.ppm
ls -l ./*.xwd
