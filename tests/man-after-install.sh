#!/bin/sh
# The README's one command after ./run.sh installs the manual pages where
# man finds them for the user: `cmake --install BUILD --prefix ~/.local`,
# then `man korvane-batch` (English and Korean) with ~/.local/bin on PATH.
#   man-after-install.sh BUILD_DIR
set -u
build=$1
command -v man >/dev/null || { echo "man-after-install: no man here"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
HOME=$home cmake --install "$build" --prefix "$home/.local" >"$home/install.log" 2>&1 ||
  { cat "$home/install.log" >&2; exit 1; }
for lang in en_US.UTF-8 ko_KR.UTF-8; do
  for page in korvane-batch korvane; do
    found=$(env -u MANPATH HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" LC_ALL=$lang \
      man -w "$page" 2>&1)
    case $found in
      "$home"/.local/share/man/*) echo "man-after-install: $lang $page: $found" ;;
      *) echo "man-after-install: $lang $page: not found ($found)" >&2; status=1 ;;
    esac
  done
done
if ! env -u MANPATH HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" LC_ALL=en_US.UTF-8 \
     MANWIDTH=80 man korvane-batch 2>/dev/null | grep -q -- "--no-overwrite"; then
  echo "man-after-install: the installed page does not describe --no-overwrite" >&2
  status=1
fi
exit $status
