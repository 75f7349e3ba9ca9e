# xvfb.sh - a private X server for scripts; sourced, not run.
#
#   xvfb_start [XVFB ARGUMENTS...]   e.g. -screen 0 640x480x24
#   DISPLAY=$xvfb_display some-client
#   xvfb_stop
#
# Xvfb picks a free display number itself and writes it once it takes
# connections (-displayfd), so a server another user runs on a number is
# never mistaken for ours. One server at a time; the caller stops it (put
# xvfb_stop in its exit trap).

xvfb_pid=""
xvfb_display=""
xvfb_log=""
# The output of the server stopped last (why xvfb_start failed, when it did).
xvfb_error=""

# Whole seconds on a clock that only goes forward, for waits with a ceiling.
xvfb_now() { awk '{print int($1)}' /proc/uptime 2>/dev/null || date +%s; }

# Starts the server; 0 once it takes connections on $xvfb_display, 1 when it
# exits or is not ready within a minute, which a loaded machine may take
# (its output in $xvfb_error).
xvfb_start() {
  local ready deadline
  ready="$(mktemp)"
  xvfb_log="$(mktemp)"
  Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$ready" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  deadline=$(($(xvfb_now) + 60))
  while [ "$(xvfb_now)" -le "$deadline" ]; do
    if [ -s "$ready" ]; then
      xvfb_display=":$(head -n 1 "$ready")"
      rm -f "$ready"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$ready"
  xvfb_stop
  return 1
}

# Ends the server started last, if any, and waits for it.
xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_log" ]; then
    xvfb_error="$(head -c 300 "$xvfb_log")"
    rm -f "$xvfb_log"
  fi
  xvfb_pid=""
  xvfb_display=""
  xvfb_log=""
}
