# common.sh - the head the bench scripts share;
# sourced, not run. Sets root, build ($XWD_BENCH_BUILD, default
# build-bench/) and rounds (the script's first argument, default 5).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${XWD_BENCH_BUILD:-$root/build-bench}"
bin="$build/bin"
rounds="${1:-5}"

# bench_build TARGET...: configures $build from the bench preset and builds
# the targets, quietly.
bench_build() {
  (cd "$root" && cmake --preset bench -B "$build" >/dev/null)
  cmake --build "$build" --target "$@" >/dev/null
}

# The first line of every table: the machine and how the numbers were taken.
bench_machine() {
  echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1); $rounds rounds, medians"
}

# The median of the numbers on standard input, one a line; nothing for none.
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Timing whole processes (seconds, bc) and their peak resident size
# (/usr/bin/time), in KiB and as MiB.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
mib() { echo "scale=1; $1 / 1024" | bc; }
# bench_x_session: $work, a temporary folder, and $clients, the X clients
# started; the clients, the private X server (scripts/lib/xvfb.sh) and the
# folder go when the script ends.
bench_x_session() {
  work="$(mktemp -d)"
  clients=()
  trap bench_x_session_end EXIT
}
bench_x_session_end() {
  [ ${#clients[@]} -eq 0 ] || kill "${clients[@]}" 2>/dev/null || true
  xvfb_stop
  rm -rf "$work"
}
