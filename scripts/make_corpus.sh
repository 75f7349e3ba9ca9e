#!/usr/bin/env bash
# Makes the real-file corpus in OUTDIR: XWD files, each with its reference
# decoding beside it (FILE.ppm, FILE.gm.ppm or FILE.netpbm.ppm, see below).
#
#   xvfb-*     xwd -root dumps (ZPixmap and -xy) of Xvfb screens at depths 8,
#              15, 16, 24 and 30 showing a colourful picture (Xvfb offers no
#              depth 1, 4 or 12 screens; depth 30 dumps carry 1,024 colormap
#              entries), and of 30, 24, 16 and 15-bit DirectColor screens whose
#              colormap is far from the identity (xvfb-directcolor*, set up
#              by scripts/corpus/directcolor.c), and of 8-bit DirectColor,
#              StaticGray, GrayScale and StaticColor screens (xvfb-directcolor8,
#              xvfb-8-static*, xvfb-8-grayscale; netpbm's reference); a 16-bit
#              screen showing a 32-bit window: xwd -root, and xwd of the
#              named window with and without -screen (xvfb-16-mixed,
#              xvfb-16-window*, below)
#   im-*       ImageMagick writes: true colour, palettes of 16 and 200
#              colours, grey and bilevel (which it writes as 24-bit
#              DirectColor)
#   gm-*       GraphicsMagick writes: true colour (24-bit DirectColor),
#              palettes of 16 colours, grey and two colours
#   netpbm-*   pnmtoxwd writes of ppm (true colour and, quantised, palette),
#              pgm and pbm, with and without -pseudodepth (2 and 4)
#   crafted-*  bit rows and planes in every byte and bit order, unit and pad;
#              ZPixmaps of 2 to 32 bits in both byte orders; masks out of the
#              usual places, depths 12 and 30, DirectColor, pixels stored
#              wider than their depth, deep XYPixmaps, XYBitmaps with a
#              colormap, and refused geometry
#              (scripts/corpus/make_bitmaps.py); their PPM holds the colours
#              a host is shown for the pixels they were built from
#
# References. A real writer's file takes ImageMagick's decoding (FILE.ppm);
# where ImageMagick refuses it, GraphicsMagick's (FILE.gm.ppm), then
# netpbm's xwdtopnm (FILE.netpbm.ppm). The DirectColor dump takes
# GraphicsMagick's (ImageMagick's without GraphicsMagick; the two agree). A FILE.expect holds the status a load of a broken file
# must end with instead. An -xy dump that no reference reads (every one
# deeper than 8) takes the reference of the ZPixmap dump of the same screen.
#
# Where the peers disagree:
#   - 16-bit TrueColor dumps: ImageMagick and GraphicsMagick misread 6-bit
#     green (value g comes out as g - 1 should); netpbm is the reference.
#   - netpbm's StaticGray files and 8-bit StaticGray and GrayScale screens:
#     ImageMagick and GraphicsMagick refuse them; on an 8-bit StaticColor
#     screen they show no blue (its colormap says otherwise).
#   - Masks that reach past bits_per_pixel (xvfb-16-window-screen,
#     crafted-maskspast*): every peer cuts the channels out by them (red, in
#     bits 16-23, is lost); the filter reads the pixels in their depth's
#     standard layout.
#   - 2-bit pixels (netpbm-ppm-pseudo2, crafted-zpixmap2-*): ImageMagick,
#     GraphicsMagick and xwud take each pixel as the low bits of the byte it
#     starts in (three of every four pixels lost; GraphicsMagick refuses
#     depth 2); xwdtopnm reads them as the header says and is the reference.
#   - DirectColor: ImageMagick and GraphicsMagick apply the colormap and
#     agree; xwdtopnm shows neither the colormap's colours nor the raw ones.
#     At depths 15 and 16 the Magicks show the colormap's 8 bits, which a
#     host receives as 5-5-5 or 5-6-5: the test cuts their colours to that
#     first.
#   - XYPixmaps: GraphicsMagick reads none, ImageMagick none deeper than 8,
#     xwdtopnm none deeper than 1.
#   - Crafted files, whose PPM is the construction's
#     (scripts/corpus/compare_peers.py OUTDIR crafted- prints each peer's
#     verdict): both Magicks agree with it on masks anywhere, depth 30,
#     pixels stored wider than the depth, DirectColor at 24 bits and the
#     XYBitmap colormaps. They scale a 4-bit channel (depth 12) straight to
#     8 bits where a host gets it through 5 bits (off by up to 4), and show
#     a 16-bit DirectColor file's colormap colours at 8 bits where a host
#     gets them as 5-6-5 (off by up to 5). They refuse depth 1 in 8-bit and
#     depth 8 in 16-bit pixels and every XYPixmap deeper than 8, read zero
#     masks as no colour at all (GraphicsMagick refuses them), and read the
#     colormap big-endian in the one LSBFirst file that stores it
#     little-endian. ImageMagick shows XYBitmaps without colormap inverted
#     (0 white); where a narrower pad cuts a row's last unit short, both
#     Magicks differ from it unless byte and bit order are both MSBFirst.
#     xwdtopnm ignores the masks of 16 and 24-bit pixels and the bit order
#     of LSBFirst bit rows.
#
# Usage: make_corpus.sh OUTDIR     (needs ImageMagick, GraphicsMagick, netpbm,
#                                    python3; the dumps need Xvfb, xwd and
#                                    xdpyinfo, the DirectColor one a C
#                                    compiler and Xlib's headers)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out="$(cd "$1" && pwd)"
source "$here/lib/xvfb.sh"
work="$(mktemp -d)"
viewer_pid=""
trap 'stop_xvfb; rm -rf "$work"' EXIT

# ---- Source picture: 61x37, so no row is a multiple of 32 bits ----------
convert -size 61x37 xc: -sparse-color Bilinear '0,0 red 60,0 yellow 0,36 blue 60,36 lime' \
        -fill white -draw 'rectangle 3,3 9,9' -fill black -draw 'rectangle 12,3 18,9' \
        -depth 8 PPM:"$work/source.ppm"
ppmtopgm "$work/source.ppm" > "$work/source.pgm"
pgmtopbm -threshold "$work/source.pgm" > "$work/source.pbm"

# ---- Reference decodings --------------------------------------------------
# 16 bits a sample, so colormap colours come out as the file holds them.
# FILE.ppm is ImageMagick's, FILE.gm.ppm GraphicsMagick's, FILE.netpbm.ppm
# netpbm's: the Magicks repeat the bits of colour fields narrower than 8
# bits, netpbm scales them, and the test follows each. A failed decoding
# leaves no file.
reference_from_imagemagick() {
  convert "$1" -depth 16 PPM:"${1%.xwd}.ppm" 2>/dev/null || { rm -f "${1%.xwd}.ppm"; return 1; }
}
reference_from_graphicsmagick() {
  gm convert "$1" -depth 16 PPM:"${1%.xwd}.gm.ppm" 2>/dev/null || { rm -f "${1%.xwd}.gm.ppm"; return 1; }
}
reference_from_netpbm() {
  if xwdtopnm "$1" 2>/dev/null | ppmtoppm > "${1%.xwd}.netpbm.ppm" 2>/dev/null && [ -s "${1%.xwd}.netpbm.ppm" ]; then
    return 0
  fi
  rm -f "${1%.xwd}.netpbm.ppm"
  return 1
}
reference() {
  reference_from_imagemagick "$1" || reference_from_graphicsmagick "$1" || reference_from_netpbm "$1" || {
    echo "make_corpus: no reference decodes $(basename "$1")" >&2
    return 1
  }
}
# The -xy dump $1 takes its own reference, or else that of the ZPixmap dump
# $2 of the same screen.
reference_of_xy_dump() {
  local suffix
  reference_from_imagemagick "$1" && return 0
  for suffix in .ppm .gm.ppm .netpbm.ppm; do
    [ -e "${2%.xwd}$suffix" ] && cp "${2%.xwd}$suffix" "${1%.xwd}$suffix"
  done
  return 0
}

# ---- ImageMagick ----------------------------------------------------------
convert "$work/source.ppm" "$out/im-truecolor.xwd"
convert "$work/source.ppm" -colors 16 -type Palette "$out/im-palette.xwd"
convert "$work/source.ppm" -colors 200 -type Palette "$out/im-palette200.xwd"
convert "$work/source.pgm" "$out/im-gray.xwd"
convert "$work/source.pbm" "$out/im-bilevel.xwd"

# ---- GraphicsMagick -------------------------------------------------------
# 24-bit DirectColor, and 8-bit palettes of 16 colours, grey and two colours.
# From the corpus folder: the window name is the output name as given.
if command -v gm >/dev/null; then
  (cd "$out" &&
   gm convert "$work/source.ppm" gm-truecolor.xwd &&
   gm convert "$work/source.ppm" -colors 16 gm-palette.xwd &&
   gm convert "$work/source.pgm" gm-gray.xwd &&
   gm convert "$work/source.pbm" gm-bilevel.xwd)
else
  echo "make_corpus: GraphicsMagick missing; no gm-* files" >&2
fi

# ---- netpbm ---------------------------------------------------------------
# From standard input: pnmtoxwd names the window after its input file.
pnmtoxwd < "$work/source.ppm" > "$out/netpbm-ppm.xwd" 2>/dev/null
pnmquant 200 "$work/source.ppm" 2>/dev/null | pnmtoxwd > "$out/netpbm-ppm-palette.xwd" 2>/dev/null
# pnmtoxwd -pseudodepth 4 of a ppm stores a byte a pixel under a
# bits_per_pixel of 4; readers show it as its header says (stripes).
pnmquant 16 "$work/source.ppm" 2>/dev/null | pnmtoxwd -pseudodepth 4 > "$out/netpbm-ppm-pseudo4.xwd" 2>/dev/null
pnmtoxwd < "$work/source.pgm" > "$out/netpbm-pgm.xwd" 2>/dev/null
pnmtoxwd < "$work/source.pbm" > "$out/netpbm-pbm.xwd" 2>/dev/null
for f in "$out"/im-*.xwd "$out"/gm-*.xwd "$out"/netpbm-*.xwd; do [ -e "$f" ] && reference "$f"; done

# pnmtoxwd -pseudodepth 2 stores a byte a pixel under a bits_per_pixel of 2.
# xwdtopnm reads the 2-bit pixels the header describes; ImageMagick,
# GraphicsMagick and xwud show each pixel as the low bits of its byte.
pnmquant 4 "$work/source.ppm" 2>/dev/null | pnmtoxwd -pseudodepth 2 > "$out/netpbm-ppm-pseudo2.xwd" 2>/dev/null
reference_from_netpbm "$out/netpbm-ppm-pseudo2.xwd"

# pnmtoxwd -pseudodepth 4 of a pgm packs 31-byte rows under a bytes_per_line
# of 61, so the file ends early by its own header: the load must say so.
pnmtoxwd -pseudodepth 4 < "$work/source.pgm" > "$out/netpbm-pgm-pseudo4.xwd" 2>/dev/null
echo -7 > "$out/netpbm-pgm-pseudo4.expect"

# ---- Crafted bitmaps (their references come with them) --------------------
python3 "$here/corpus/make_bitmaps.py" "$out"

# ---- Xvfb screen dumps ----------------------------------------------------
# Starts Xvfb with a screen of depth $1 the size of the source picture;
# sets display. Further arguments go to Xvfb (-cc 5: a DirectColor default
# visual).
start_xvfb() {
  local depth=$1
  shift
  xvfb_start -screen 0 "61x37x$depth" "$@" && display="$xvfb_display"
}

# Ends the viewer, if any, and the server.
stop_xvfb() {
  if [ -n "$viewer_pid" ]; then
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
  fi
  viewer_pid=""
  xvfb_stop
}

# Shows the source picture in a window at the top left corner, which it fills
# (a root background drawn by display -window root comes back blank in -xy
# dumps), and waits until a dump shows it.
show_source() {
  DISPLAY=$display display -geometry +0+0 -borderwidth 0 "$work/source.ppm" >/dev/null 2>&1 &
  viewer_pid=$!
  wait_until shows_picture -root
}

# Runs the check "$@" until it succeeds on two dumps in a row that are the
# same (the screen has settled), for up to two minutes on a busy machine;
# fails when it never does.
wait_until() {
  local deadline=$(($(xvfb_now) + 120)) last="" sum
  while [ "$(xvfb_now)" -le "$deadline" ]; do
    if "$@"; then
      sum="$(cksum < "$work/probe.xwd")"
      [ "$sum" = "$last" ] && return 0
      last="$sum"
    else
      last=""
    fi
    sleep 0.1
  done
  return 1
}

# Checks for wait_until: a dump of the window xwd's options "$@" choose
# (-root, -name NAME) shows more than 8 colours; a depth-8 root dump shows
# more than 2. Only the dump's colours count: a failed xwd leaves an empty
# probe, which has none.
shows_picture() {
  DISPLAY=$display xwd "$@" -silent > "$work/probe.xwd" 2>/dev/null || true
  [ "$(convert "$work/probe.xwd" -format %k info: 2>/dev/null || echo 0)" -gt 8 ]
}
root_shows_colours() {
  DISPLAY=$display xwd -root -silent > "$work/probe.xwd" 2>/dev/null || true
  [ "$(xwdtopnm "$work/probe.xwd" 2>/dev/null | ppmhist -noheader 2>/dev/null | wc -l)" -gt 2 ]
}

# DirectColor screens of depth $1 whose root window shows the source
# picture's colours as raw pixel values under a colormap far from the
# identity: a reader that ignores the colormap shows the source picture, one
# that applies it does not.
dump_directcolor_screen() {
  local depth=$1
  local z="$out/xvfb-directcolor$depth.xwd" xy="$out/xvfb-directcolor$depth-xy.xwd"
  if [ ! -x "$work/directcolor" ] &&
     ! cc -O2 -o "$work/directcolor" "$here/corpus/directcolor.c" -lX11 -lm 2>"$work/cc.log"; then
    echo "make_corpus: scripts/corpus/directcolor.c does not build (Xlib headers missing?); no DirectColor dump" >&2
    return 0
  fi
  # -noreset: the screen must survive the first dump's client leaving, as no
  # client stays connected to keep it.
  if ! start_xvfb "$depth" -cc 5 -noreset; then
    echo "make_corpus: Xvfb gives no depth-$depth DirectColor screen; skipped" >&2
    return 0
  fi
  if ! DISPLAY=$display "$work/directcolor" "$work/source.ppm"; then
    echo "make_corpus: the depth-$depth DirectColor screen could not be set up; skipped" >&2
    stop_xvfb
    return 0
  fi
  DISPLAY=$display xwd -root -silent > "$z"
  DISPLAY=$display xwd -root -silent -xy > "$xy"
  stop_xvfb
  reference_from_graphicsmagick "$z" || reference_from_imagemagick "$z"
  reference_of_xy_dump "$xy" "$z"
}

# 8-bit screens of the visual class $1 (-cc) showing the source picture,
# dumped as xvfb-$2 and its -xy twin; netpbm's reference, which the -xy
# dump shares:
#   directcolor8  -cc 5, 3-3-2 with red lowest: indexes whose colours come
#                 from the masks through the colormap's entry for each
#                 channel value. Neither Magick reads it; xwdtopnm agrees
#                 with the server's colours.
#   staticgray, grayscale  -cc 0 and 1: neither Magick reads them.
#   staticcolor   -cc 2: the colormap gives each pixel's colour (3-3-2
#                 masks beside it); ImageMagick and GraphicsMagick show
#                 every pixel's blue as 0.
dump_8bit_class_screen() {
  local cc=$1 label=$2
  local z="$out/xvfb-$label.xwd" xy="$out/xvfb-$label-xy.xwd"
  if ! start_xvfb 8 -cc "$cc"; then
    echo "make_corpus: Xvfb gives no depth-8 -cc $cc screen; skipped" >&2
    return 0
  fi
  DISPLAY=$display display -geometry +0+0 -borderwidth 0 "$work/source.ppm" >/dev/null 2>&1 &
  viewer_pid=$!
  if ! wait_until root_shows_colours; then
    echo "make_corpus: the picture never showed on the depth-8 -cc $cc screen; skipped" >&2
    stop_xvfb
    return 0
  fi
  DISPLAY=$display xwd -root -silent > "$z"
  DISPLAY=$display xwd -root -silent -xy > "$xy"
  stop_xvfb
  reference_from_netpbm "$z" && cp "${z%.xwd}.netpbm.ppm" "${xy%.xwd}.netpbm.ppm"
}

# A 16-bit screen larger than the picture, which ImageMagick's display shows
# in a 32-bit TrueColor window at +4+3, so windows of two visuals share the
# screen:
#   xvfb-16-mixed         xwd -root: xwd composes the visuals into one
#                         24-bit DirectColor image whose rows hold 4 bytes a
#                         pixel (-xy: 24 planes under a bits_per_pixel of 24)
#   xvfb-16-window        xwd -name (the window's name makes header_size
#                         above 107): the window's own 32-bit pixels (-xy:
#                         32 planes)
#   xvfb-16-window-screen xwd -name -screen (and -xy): the screen's 16-bit
#                         pixels under the window's masks (0xFF0000, 0xFF00,
#                         0xFF), which select bits no 16-bit pixel has. Every
#                         peer shows the masks' colours (no red at all); the
#                         reference is what the screen showed there, the
#                         window's part of xvfb-16-mixed.
dump_mixed_visuals_screen() {
  local name=corpus-window m="$out/xvfb-16-mixed.xwd" w="$out/xvfb-16-window.xwd"
  local mxy="$out/xvfb-16-mixed-xy.xwd" wxy="$out/xvfb-16-window-xy.xwd"
  local s="$out/xvfb-16-window-screen.xwd" sxy="$out/xvfb-16-window-screen-xy.xwd"
  if ! xvfb_start -screen 0 69x43x16; then
    echo "make_corpus: Xvfb gives no depth-16 screen; no mixed-visual dumps" >&2
    return 0
  fi
  display=$xvfb_display
  DISPLAY=$display display -geometry +4+3 -borderwidth 0 -title "$name" "$work/source.ppm" >/dev/null 2>&1 &
  viewer_pid=$!
  if ! wait_until shows_picture -name "$name"; then
    echo "make_corpus: the picture never showed on the mixed-visual screen; skipped" >&2
    stop_xvfb
    return 0
  fi
  DISPLAY=$display xwd -root -silent > "$m"
  DISPLAY=$display xwd -root -xy -silent > "$mxy"
  DISPLAY=$display xwd -name "$name" -silent > "$w"
  DISPLAY=$display xwd -name "$name" -xy -silent > "$wxy"
  DISPLAY=$display xwd -name "$name" -screen -silent > "$s"
  DISPLAY=$display xwd -name "$name" -screen -xy -silent > "$sxy"
  stop_xvfb
  reference "$m"
  reference "$w"
  reference_of_xy_dump "$mxy" "$m"
  reference_of_xy_dump "$wxy" "$w"
  convert "$m" -crop 61x37+4+3 +repage -depth 16 PPM:"${s%.xwd}.ppm"
  cp "${s%.xwd}.ppm" "${sxy%.xwd}.ppm"
}

if command -v Xvfb >/dev/null && command -v xwd >/dev/null && command -v xdpyinfo >/dev/null; then
  for depth in 8 15 16 24 30; do
    if ! start_xvfb "$depth"; then
      echo "make_corpus: Xvfb gives no depth-$depth screen; skipped" >&2
      continue
    fi
    if ! show_source; then
      echo "make_corpus: the picture never showed on the depth-$depth screen; skipped" >&2
      stop_xvfb
      continue
    fi
    z="$out/xvfb-$depth.xwd"
    xy="$out/xvfb-$depth-xy.xwd"
    DISPLAY=$display xwd -root -silent > "$z"
    DISPLAY=$display xwd -root -silent -xy > "$xy"
    stop_xvfb
    if [ "$depth" = 16 ]; then
      # ImageMagick misreads 6-bit green: value g comes out as g - 1 should.
      reference_from_netpbm "$z"
    else
      reference "$z"
    fi
    reference_of_xy_dump "$xy" "$z"
  done
  dump_directcolor_screen 24
  dump_directcolor_screen 16
  dump_directcolor_screen 15
  dump_directcolor_screen 30
  dump_8bit_class_screen 5 directcolor8
  dump_8bit_class_screen 0 8-staticgray
  dump_8bit_class_screen 1 8-grayscale
  dump_8bit_class_screen 2 8-staticcolor
  dump_mixed_visuals_screen
else
  echo "make_corpus: Xvfb, xwd or xdpyinfo missing; no screen dumps" >&2
fi

ls "$out"/*.xwd | wc -l | sed 's/$/ XWD files/'
