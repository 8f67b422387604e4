#!/bin/sh
# The desktop program without a display: one sentence in the user's
# language on stderr, nothing on stdout, exit status 2.
#   no-display.sh PROGRAM
set -u
program=$1
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # LOCALE EXPECTED_START
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES -u LANGUAGE \
    LANG="$1" "$program" >"$work/out" 2>"$work/err"
  code=$?
  if [ "$code" -ne 2 ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
     ! grep -q "^$2.*korvane-batch SOURCE RESULT" "$work/err" || grep -q "run\.sh" "$work/err"; then
    echo "no-display: LANG=$1: exit $code, stderr:" >&2
    cat "$work/err" >&2
    status=1
  else
    echo "no-display: LANG=$1: $(cat "$work/err")"
  fi
}

check "" "korvane needs a graphical session"
check C.UTF-8 "korvane needs a graphical session"
check ko_KR.UTF-8 "korvane은 그래픽 세션"
check en_US.UTF-8 "korvane needs a graphical session"
check fr_FR.UTF-8 "korvane needs a graphical session"
exit $status
