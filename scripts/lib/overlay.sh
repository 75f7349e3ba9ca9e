# overlay.sh - a throw-away copy of this system for tests that install into
# /usr or run dpkg; sourced by suites after suite.sh:
#
#   overlay_usable || skip ...       # root, unshare and overlayfs available?
#   overlay_run DIR SCRIPT           # bash -c SCRIPT as root in the copy
#   overlay_changes DIR [EXCLUDE...] # what the copy now holds that the system does not
#
# The copy is an overlay of / whose writes land in DIR/upper: the real
# system is never written. /proc, /dev and /sys are the real ones; DIR/io
# is shared, at the same path inside and out, for logs and results.

overlay_usable() {
  [ "$(id -u)" = 0 ] && have unshare && have chroot && grep -qw overlay /proc/filesystems &&
    unshare -m true 2>/dev/null
}

overlay_run() {
  local dir="$1" script="$2"
  mkdir -p "$dir/upper" "$dir/work" "$dir/root" "$dir/io"
  unshare -m --propagation private bash -c '
    set -e
    d="$1"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$d/upper,workdir=$d/work" "$d/root"
    for m in proc dev sys; do mount --rbind "/$m" "$d/root/$m"; done
    mount --bind "$d/io" "$d/root$d/io"
    exec chroot "$d/root" /bin/bash -c "$2"' overlay "$dir" "$script"
}

# A folder of the copy that hides the system's one of the same name (it was
# removed and made again).
overlay_opaque() {
  /usr/bin/python3 -c 'import os, sys
sys.exit(0 if os.getxattr(sys.argv[1], "trusted.overlay.opaque") == b"y" else 1)' "$1" 2>/dev/null
}

# Every path in the copy that differs from the system: files changed or
# added, files or folders removed (overlay whiteouts), folders added. Paths
# under an EXCLUDE prefix are left out.
overlay_changes() {
  local dir="$1" path rel skip prefix
  shift
  (cd "$dir/upper" && find . -mindepth 1 | sed 's|^\.||' | sort) | while read -r rel; do
    skip=0
    for prefix in "$@"; do [[ "$rel" == "$prefix" || "$rel" == "$prefix"/* ]] && skip=1; done
    [ "$skip" = 1 ] && continue
    path="$dir/upper$rel"
    if [ -c "$path" ] && [ "$(stat -c %t%T "$path")" = 00 ]; then
      echo "removed: $rel"
    elif [ -d "$path" ]; then
      if [ ! -d "$rel" ]; then
        echo "added folder: $rel"
      elif overlay_opaque "$path"; then
        echo "folder removed and made again (its old contents gone): $rel"
      fi
    elif [ ! -e "$rel" ] && [ ! -L "$rel" ]; then
      echo "added: $rel"
    elif ! cmp -s "$path" "$rel"; then
      echo "changed: $rel"
    fi
  done
}
