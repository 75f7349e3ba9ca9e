#!/usr/bin/env bash
# Installs whatever Debian packages the build and tests need and are missing.
# Idempotent: does nothing when everything is there.
set -euo pipefail
cd "$(dirname "$0")"
missing=()
lean=()
while read -r pkg option; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
  if [ "$option" = "no-recommends" ]; then lean+=("$pkg"); else missing+=("$pkg"); fi
done < apt-packages.txt
[ $(( ${#missing[@]} + ${#lean[@]} )) -eq 0 ] && exit 0
echo "installing: ${missing[*]} ${lean[*]}"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -q
[ ${#missing[@]} -eq 0 ] || apt-get install -y -q "${missing[@]}"
# These serve optional checks only (the suites skip them when the tool is
# missing), so a failed install is reported, not fatal.
[ ${#lean[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${lean[@]}" ||
  echo "setup: could not install ${lean[*]}; the checks that need them will be skipped" >&2
