# other_user.sh - runs programs as a user other than root, for checks of
# what permissions such a user meets; sourced after suite.sh, not run:
#
#   if other_user_start; then
#     other_user_copy "$build/bin/xwdconv" "$build/bin/"lib*.so*
#     "${as_user[@]}" "$other_user_bin/xwdconv" ...
#     ... files in "$other_user_dir", which that user can reach ...
#   else
#     skip "...: $other_user_why"
#   fi
#
# As root the other user is nobody (through setpriv). The build and the
# suite's $work may sit in a folder only root may enter (a clone in /root,
# or under a mode-0700 mktemp -d folder), so what that user runs is copied
# into a folder of its own that the user can reach: in $TMPDIR, else /tmp,
# else /var/tmp, whichever the user can enter. Not as root, the checks run
# as the suite's own user, with the same copies. The folder is removed when
# the suite ends.

as_user=()
other_user_dir=""
other_user_bin=""
other_user_why=""

# True when every folder from / down to $1 lets the user in.
other_user_reaches() { "${as_user[@]}" test -x "$1" -a -r "$1"; }

# 0 once $as_user and $other_user_dir are ready; 1 with $other_user_why.
other_user_start() {
  local base dir
  if [ "$(id -u)" != 0 ]; then
    as_user=(env)
  elif ! command -v setpriv >/dev/null 2>&1; then
    other_user_why="running as root without setpriv"
    return 1
  elif ! id nobody >/dev/null 2>&1; then
    other_user_why="running as root and there is no user nobody"
    return 1
  else
    as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  fi
  for base in "${TMPDIR:-/tmp}" /tmp /var/tmp; do
    dir="$(mktemp -d -p "$base" xwd-other-user.XXXXXX 2>/dev/null)" || continue
    chmod 755 "$dir"
    if other_user_reaches "$dir"; then
      other_user_dir="$dir"
      break
    fi
    rm -rf "$dir"
  done
  if [ -z "$other_user_dir" ]; then
    other_user_why="no folder that $("${as_user[@]}" id -un 2>/dev/null || echo "the other user") can enter (tried \$TMPDIR, /tmp and /var/tmp)"
    as_user=()
    return 1
  fi
  suite_on_exit 'rm -rf "$other_user_dir"'
  other_user_bin="$other_user_dir/bin"
  mkdir -p "$other_user_bin"
  # The copies find their libraries beside them, not in the build.
  as_user+=(env LD_LIBRARY_PATH="$other_user_bin" TMPDIR="$other_user_dir")
  return 0
}

# other_user_copy FILE...: copies into $other_user_bin (links as links, so a
# library keeps its soname), readable and
# runnable by the user.
other_user_copy() {
  cp -P "$@" "$other_user_bin/" && chmod -R a+rX "$other_user_bin"
}
