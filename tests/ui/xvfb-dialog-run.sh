#!/bin/sh
# The desktop program as a user drives it, with the keyboard through xdotool
# on a private Xvfb server:
#   1. started on a source folder of 300 photographs and a result folder that
#      does not exist: Enter asks whether to make it; "no" starts nothing;
#   2. Enter again and "yes": the folder is made and the run goes through,
#      screenshots are taken while it lasts and of its summary;
#   3. the program is closed and started again without folders: the
#      remembered folders come back, and Enter runs them again;
#   4. the options are opened and the preview of the first photograph shown;
#   5. every result equals what korvane-batch writes for the same folder.
#
#   xvfb-dialog-run.sh KORVANE KORVANE-BATCH [SCREENSHOT-FOLDER]
#
# Exit 0 when all of it holds, 1 when not, 77 when a tool is missing.
set -u
program=$1
batch=$2
shots=${3:-}
title="Korvane v2.8"
count=300
limit=120  # seconds any one step may take before the test gives up

me=xvfb-dialog-run
. "$(dirname "$0")/xvfb-lib.sh"
need_tools Xvfb xdotool xwininfo cmp
need_pillow
shot() {
  [ -n "$shots" ] && command -v import >/dev/null 2>&1 &&
    import -window "$1" "$shots/$2.png" 2>/dev/null
  return 0
}

# Photographs with some detail, 640 x 480, as Pillow writes them.
mkdir -p "$work/source" "$work/batch"
"$python" - "$work/source" "$count" <<'PY'
import sys, random
from PIL import Image
folder, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
base = Image.effect_mandelbrot((640, 480), (-2.2, -1.2, 1.0, 1.2), 60).convert("RGB")
for i in range(count):
    shifted = base.rotate(i * 1.2, expand=False).point(lambda v, k=i: (v + k) % 256)
    shifted.save(f"{folder}/photo{i:03d}.jpg", quality=95)
PY
[ -n "$shots" ] && mkdir -p "$shots"

start_server
# The window titles below are the Korean ones.
export LC_ALL=ko_KR.UTF-8
start() {
  "$program" "$@" >>"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for "the dialog" has_window "$title"
  dialog=$(window_named "$title")
  focus "$dialog"
}
# The summary and the questions are titled with the program's name.
answer_box() {
  wait_for "a message box" has_window korvane
  box=$(window_named korvane)
  focus "$box"
}

# 1. A result folder that does not exist; the default answer is no.
start "$work/source" "$work/result"
press Return
answer_box
shot "$box" question
press Return
wait_for "the question to close" no_window korvane
[ -e "$work/result" ] && fail "the result folder was made after no"
say "no to the missing folder: nothing made"

# 2. Yes (Shift+Tab from the default no), then the run.
focus "$dialog"
press Return
answer_box
press shift+Tab space
wait_for "the result folder" test -d "$work/result"
n=0
while no_window korvane; do
  shot "$dialog" "running-$n"
  n=$((n + 1))
  [ "$n" -ge $((limit * 5)) ] && fail "no summary"
  sleep 0.2
done
answer_box
shot "$box" summary
made=$(find "$work/result" -name '*.jpg' | wc -l)
[ "$made" -eq "$count" ] || fail "$made results of $count"
say "yes: the folder was made, $made results, $n screenshots during the run"
press Return
wait_for "the summary to close" no_window korvane

# 3. Closed with its close button (nine tab stops after the source field,
#    the size field being disabled), started again without folders.
click_source() { xdotool mousemove --window "$dialog" 200 20 click 1; }
focus "$dialog"
click_source
press Tab Tab Tab Tab Tab Tab Tab Tab Tab space
wait "$app_pid" || fail "the program did not end well"
app_pid=""
grep -q "^sourceFolder=$work/source\$" "$work/config/korvane/korvane.conf" ||
  fail "the folders were not remembered: $(cat "$work/config/korvane/korvane.conf")"
rm -rf "$work/result"/*
start
shot "$dialog" restarted
press Return
answer_box
made=$(find "$work/result" -name '*.jpg' | wc -l)
[ "$made" -eq "$count" ] || fail "after the restart: $made results of $count"
press Return
wait_for "the summary to close" no_window korvane
say "restarted: the remembered folders ran again"

# 4. The options (ten tab stops on) and the preview (three further).
focus "$dialog"
click_source
press Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space
shot "$dialog" options
press Tab Tab Tab space
wait_for "the preview" has_window "미리 보기"
preview=$(window_named "미리 보기")
shot "$preview" preview
focus "$preview"
press Escape
wait_for "the preview to close" no_window "미리 보기"
say "the preview opened and closed"

# 5. The same bytes as the command line's.
"$batch" "$work/source" "$work/batch" >/dev/null 2>&1 || fail "korvane-batch failed"
for file in "$work/batch"/*.jpg; do
  cmp -s "$file" "$work/result/$(basename "$file")" || fail "$(basename "$file") differs"
done
say "every result equals korvane-batch's"
exit 0
