#!/usr/bin/env bash
# Saves at 1, 4 and 8 bits of pictures with more colours than the palette
# holds: xwdconv (dithered, the default, and --dither none) against
# ImageMagick (-colors N with and without -dither None, -monochrome). Each
# saved XWD file is read back to PPM by xwdconv and measured against the
# picture (bench/picture_quality.py): PSNR, PSNR after a small blur, SSIM.
# Prints one table row per picture, depth and tool with the median time and
# the peak memory of the save, and writes a side-by-side of one picture
# (downscaled) to bench/palette-side-by-side.png.
#
#   bash bench/palette_bench.sh [ROUNDS] [PICTURE...]   (default 3 rounds)
#
# The pictures, 2048x1536: ImageMagick's plasma fractal (seeded), its
# built-in rose and logo scaled up, a 24-bit Xvfb screen of small X clients
# with the plasma shown in a window, and any PICTURE given (a photograph:
# scaled and cut to 2048x1536). XWD_BENCH_BUILD names the build folder
# (default build-bench/); the pictures are kept in its palette-data/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/lib/xvfb.sh"
im=/usr/bin/convert  # ImageMagick's own, whatever comes first on PATH
for tool in "$im" Xvfb xwd xclock xlogo xeyes display bc /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "palette_bench: needs $tool (scripts/apt-packages.txt)" >&2; exit 1; }
done
shift $(($# > 0 ? 1 : 0))
bench_build xwdconv xwdfilter
data="$build/palette-data"
mkdir -p "$data"
bench_x_session
xwdconv="$bin/xwdconv"
quality() { /usr/bin/python3 "$root/bench/picture_quality.py" "$@"; }

# ---- Pictures --------------------------------------------------------------
make_pictures() {
  [ -f "$data/plasma.ppm" ] || "$im" -seed 7 -size 2048x1536 plasma:fractal -depth 8 -strip "$data/plasma.ppm"
  [ -f "$data/rose.ppm" ] || "$im" rose: -resize '2048x1536!' -depth 8 -strip "$data/rose.ppm"
  [ -f "$data/logo.ppm" ] || "$im" logo: -resize '2048x1536!' -depth 8 -strip "$data/logo.ppm"
  if [ ! -f "$data/screen.ppm" ]; then
    xvfb_start -screen 0 2048x1536x24 || { echo "palette_bench: Xvfb: $xvfb_error" >&2; exit 1; }
    export DISPLAY=$xvfb_display
    "$im" "$data/plasma.ppm" -resize 1200x900 "$work/shown.png"
    display -geometry +700+500 -borderwidth 0 "$work/shown.png" >/dev/null 2>&1 & clients+=($!)
    xclock -geometry 400x400+20+20 -render -update 1 & clients+=($!)
    xeyes -geometry 400x300+500+40 -render & clients+=($!)
    xlogo -geometry 500x500+50+700 -render & clients+=($!)
    sleep 3
    xwd -root -silent >"$work/screen.xwd"
    "$xwdconv" convert "$work/screen.xwd" "$data/screen.ppm"
  fi
  local photo name
  for photo in "$@"; do
    name="$(basename "${photo%.*}")"
    [ -f "$data/$name.ppm" ] ||
      "$im" "$photo" -resize '2048x1536^' -gravity center -extent 2048x1536 -depth 8 -strip "$data/$name.ppm"
  done
}
make_pictures "$@"
pictures=(plasma rose logo screen)
for photo in "$@"; do pictures+=("$(basename "${photo%.*}")"); done

# ---- Saves -----------------------------------------------------------------
# time_save LABEL COMMAND...: the median time and the peak memory of the
# command over the rounds.
time_save() {
  local label=$1 times=() i
  shift
  for ((i = 0; i < rounds; i++)); do times+=("$(seconds "$@")"); done
  local t; t="$(printf '%s\n' "${times[@]}" | median)"
  local kib; kib="$(peak_kib "$@")"
  printf '%s\t%s\t%s' "$label" "$t" "$(mib "$kib")"
}

echo "$(bench_machine)"
printf 'picture\tbits\ttool\tseconds\tMiB\tPSNR\tblurred PSNR\tSSIM\n'
for p in "${pictures[@]}"; do
  src="$data/$p.ppm"
  for bits in 8 4 1; do
    colours=$((1 << bits))
    runs=(
      "xwdconv|$xwdconv convert $src $work/x.xwd --depth $bits"
      "xwdconv --dither none|$xwdconv convert $src $work/x.xwd --depth $bits --dither none"
    )
    if [ "$bits" = 1 ]; then
      runs+=("ImageMagick -monochrome|$im $src -monochrome -depth 1 xwd:$work/x.xwd")
    else
      runs+=("ImageMagick -colors $colours|$im $src -colors $colours xwd:$work/x.xwd"
             "ImageMagick -dither None -colors $colours|$im $src -dither None -colors $colours xwd:$work/x.xwd")
    fi
    for run in "${runs[@]}"; do
      label="${run%%|*}"
      read -r -a command <<<"${run#*|}"
      printf '%s\t%s\t' "$p" "$bits"
      time_save "$label" "${command[@]}"
      "$xwdconv" convert "$work/x.xwd" "$work/back.ppm"
      printf '\t%s\n' "$(quality "$src" "$work/back.ppm")"
      if [ "$p" = rose ]; then cp "$work/back.ppm" "$work/side-$bits-${label// /_}.ppm"; fi
    done
  done
done

# ---- The side-by-side ------------------------------------------------------
# The rose at an eighth of its size, a 256x192 crop of its middle at full
# size beneath (where the dithering shows): a row for each of 8, 4 and 1
# bits, the picture, then xwdconv dithered and not, and ImageMagick.
side="$root/bench/palette-side-by-side.png"
tile() {
  "$im" "$1" \( +clone -resize 12.5% \) \( -clone 0 -gravity center -crop 256x192+0+0 +repage \) -delete 0 \
        -gravity center -background white -append -gravity north -splice 0x24 \
        -pointsize 13 -annotate +0+3 "$2" "$work/tile-$3.png"
}
tile "$data/rose.ppm" "picture" 0
n=1
for bits in 8 4 1; do
  tile "$work/side-$bits-xwdconv.ppm" "xwdconv $bits bits" "$n"; n=$((n + 1))
  tile "$work/side-$bits-xwdconv_--dither_none.ppm" "xwdconv $bits bits, no dither" "$n"; n=$((n + 1))
  if [ "$bits" = 1 ]; then im_label="ImageMagick_-monochrome"; else im_label="ImageMagick_-colors_$((1 << bits))"; fi
  tile "$work/side-$bits-$im_label.ppm" "${im_label//_/ }" "$n"; n=$((n + 1))
done
rows=()
for first in 1 4 7; do
  rows+=(\( "$work/tile-0.png" "$work/tile-$first.png" "$work/tile-$((first + 1)).png" "$work/tile-$((first + 2)).png" +append \))
done
"$im" "${rows[@]}" -append -strip "$side"
echo "side by side: bench/$(basename "$side")"
