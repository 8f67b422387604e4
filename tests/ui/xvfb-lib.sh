# What the tests that drive the desktop program on a private Xvfb server
# share; sourced by them after they have set
#   me     the name their messages start with,
#   limit  the seconds any one step may take before the test gives up.
# It makes the work folder $work (removed at the end, with the program
# $app_pid and the server stopped) and offers the steps below.

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "$me: $*" >&2
  [ -f "$work/app.log" ] && cat "$work/app.log" >&2
  exit 1
}
say() { echo "$me: $*"; }

# Skips the test (exit 77) unless every tool named is installed.
need_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$me: $tool is not installed, skipping" >&2
      exit 77
    fi
  done
}

# Sets $python to Debian's Python, where python3-pil is, even when another
# comes first; skips the test (exit 77) without Pillow.
need_pillow() {
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" -c "import PIL" 2>/dev/null || { echo "$me: no Pillow, skipping" >&2; exit 77; }
}

# Waits until the command succeeds, checking a few times a second.
wait_for() {
  what=$1
  shift
  tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -ge $((limit * 5)) ] && fail "gave up waiting for $what"
    sleep 0.2
  done
}
window_named() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
focus() { xdotool windowfocus --sync "$1"; }
press() { xdotool key --clearmodifiers "$@"; }

# The server picks its display and names it on fd 3 once it accepts
# clients; -noreset keeps it from resetting each time its last client (an
# xdotool call) leaves, which drops a program that connects meanwhile.
# Exports DISPLAY and the program's platform, runtime and settings folders.
start_server() {
  Xvfb -displayfd 3 -noreset -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for "Xvfb" test -s "$work/display"
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
  xwininfo -root >/dev/null 2>&1 || fail "cannot reach the server on $DISPLAY: $(cat "$work/xvfb.log")"
}
