#!/usr/bin/env bash
# xwud_screen.sh DISPLAY.SCREEN DEPTH XWDCONV FOLDER NAME...: shows
# FOLDER/NAME.xwd with xwud on that screen (of DEPTH bits) for each NAME (saved at depth N when NAME ends in
# -N), dumps the window with xwd and compares it with FOLDER/NAME.ours.ppm,
# as 25-readers.sh describes. Prints one line per NAME:
#   ok|refused|FAIL DEPTH SCREEN-DEPTH [WHY]
# ("refused": xwud refused the file as it refuses an X server's dump of the
# same picture). Several of these may run at once, one per screen.
set -uo pipefail
screen="$1" screen_depth="$2" xwdconv="$3" work="$4"
shift 4
here="$(cd "$(dirname "$0")" && pwd)"
compare_ppm="$here/compare_ppm.py"
source "$here/../lib/xvfb.sh"  # xvfb_now
scratch="$(mktemp -d)"
xwud_pid=""
stop_xwud() {
  [ -n "$xwud_pid" ] && kill "$xwud_pid" 2>/dev/null && wait "$xwud_pid" 2>/dev/null
  xwud_pid=""
}
trap 'stop_xwud; rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP

# xwud_window: the id of xwud's window once it is viewable (waiting up to
# a minute); fails as soon as xwud exits.
xwud_window() {
  local id deadline=$(($(xvfb_now) + 60))
  while [ "$(xvfb_now)" -le "$deadline" ]; do
    kill -0 "$xwud_pid" 2>/dev/null || return 1
    # No window manager: xwud's window is the root's only child.
    id="$(DISPLAY="$screen" xwininfo -root -children 2>/dev/null | awk '/^ +0x[0-9a-f]+ /{print $1; exit}')"
    if [ -n "$id" ] && DISPLAY="$screen" xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# show NAME DEPTH TOLERANCE [XWUD OPTIONS]: one line. A busy machine now and
# then turns a connection away ("unable to open display"): xwud is started
# again then. The window is dumped until it matches (xwud may not have
# drawn it yet), for up to half a minute.
show() {
  local name="$1" depth="$2" tolerance="$3" file="$work/$1.xwd" id="" why="" deadline
  shift 3
  for _ in 1 2 3; do
    DISPLAY="$screen" xwud -in "$file" -geometry +0+0 -noclick "$@" 2>"$scratch/xwud.err" &
    xwud_pid=$!
    id="$(xwud_window)" && break
    stop_xwud
    grep -q "unable to open display" "$scratch/xwud.err" || break
  done
  if [ -z "$id" ]; then
    stop_xwud
    if grep -q "not large enough to hold all colors" "$scratch/xwud.err" && [ "$depth" -gt 8 ] &&
       [ "$(python3 "$compare_ppm" --colours "$work/$name.ours.ppm")" -gt $((1 << screen_depth)) ]; then
      echo "refused $depth $screen_depth"
    else
      echo "FAIL $depth $screen_depth xwud on a $screen_depth-bit screen, $name: no window: $(head -c 200 "$scratch/xwud.err" | tr '\n' ' ')"
    fi
    return
  fi
  deadline=$(($(xvfb_now) + 30))
  while :; do
    if DISPLAY="$screen" xwd -id "$id" -silent -out "$scratch/dump.xwd" 2>"$scratch/xwd.err" &&
       "$xwdconv" convert "$scratch/dump.xwd" "$scratch/dump.ppm" 2>"$scratch/xwd.err"; then
      why="$(python3 "$compare_ppm" "$work/$name.ours.ppm" "$scratch/dump.ppm" --tolerance="$tolerance" 2>&1)" && break
    else
      why="no dump: $(head -c 200 "$scratch/xwd.err")"
    fi
    [ "$(xvfb_now)" -lt "$deadline" ] || break
    sleep 0.1
  done
  stop_xwud
  if [ -z "$why" ]; then
    echo "ok $depth $screen_depth"
  else
    echo "FAIL $depth $screen_depth xwud on a $screen_depth-bit screen, $name: $why"
  fi
}

for name in "$@"; do
  depth="${name##*-}"
  case "$screen_depth" in
    24) show "$name" "$depth" "$([ "$depth" = 16 ] && echo 1 || echo 0)" ;;
    16) show "$name" "$depth" 9 ;;
    8) show "$name" "$depth" 1 -new ;;
    *) echo "FAIL $depth $screen_depth no checks for a screen of depth $screen_depth" ;;
  esac
done
