#!/bin/sh
# What a photographer sees in the desktop program, driven through xdotool on
# a private Xvfb server, in English:
#   1. a run whose first file in the folder's order is a large photograph,
#      held in flight (korvane_hold_decode holds the read of its header):
#      the bar moves while it is held, although the files are accounted for
#      in the folder's order, so nothing can be counted before it;
#   2. the run's summary opens the result table, and its Open result folder
#      hands the folder to the desktop (a stand-in xdg-open notes it);
#   3. the preview of a 50 MP photograph shows it fitted: the source's and
#      the result's four coloured corners and the white disc in the middle;
#   4. the preview of a 449-scan file: every read of its header is held
#      until the window has answered a key sent to it (the comparison mode
#      changes what it paints), then the picture comes.
# Nothing waits for a time: each step waits for a file, a window or a
# screenshot that shows the state it needs, and gives up after a long
# bound only so that a broken program ends the test.
#
#   xvfb-photographer.sh KORVANE HOLD-LIBRARY MANY-SCANS [SCREENSHOT-FOLDER]
#
# MANY-SCANS is the korvane-many-scans tool. KORVANE_XVFB_STEPS names the
# steps to check ("1 2 3 4" by default; without 1 the run of step 2 is let
# go at once), to see each fail on its own on a program without it;
# KORVANE_XVFB_LIMIT the seconds after which a step gives up (180). Exit 0
# when all of it holds, 1 when not, 77 when a tool is missing or the machine
# has a single core.
set -u
program=$1
hold_library=$2
many_scans=$3
shots=${4:-}
title="Korvane v2.8"
limit=${KORVANE_XVFB_LIMIT:-180}  # seconds any one step may take before the test gives up
steps=${KORVANE_XVFB_STEPS:-1 2 3 4}
step() { case " $steps " in *" $1 "*) return 0 ;; esac; return 1; }

me=xvfb-photographer
. "$(dirname "$0")/xvfb-lib.sh"
need_tools Xvfb xdotool xwininfo import
need_pillow
# With one job the files end in the folder's order: nothing can move ahead.
if [ "$(nproc)" -lt 2 ]; then
  echo "xvfb-photographer: a single core, skipping" >&2
  exit 77
fi

grab() { import -window "$1" "$2" 2>/dev/null; }
keep() {
  [ -n "$shots" ] && cp "$1" "$shots/$2.png"
  return 0
}

# What the screenshots show, by Pillow.
cat >"$work/look.py" <<'PY'
import sys
from PIL import Image, ImageChops

def pixels(path):
    return Image.open(path).convert("RGB")

def bar_moved(path):
    # The bar's chunk (the style's highlight, a blue) in the strip below
    # the settings frame, on the left where the bar stands while a run
    # lasts: more than half of the bar's length filled.
    image = pixels(path)
    w, h = image.size
    top = h * 79 // 87
    columns = set()
    for y in range(top, h):
        for x in range(0, w * 55 // 100):
            r, g, b = image.getpixel((x, y))
            if b > 150 and b - r > 60:
                columns.add(x)
    bar = w * 173 // 342
    return len(columns) > bar // 2

def colour_counts(image):
    counts = {"red": [], "green": [], "blue": [], "white": []}
    w, h = image.size
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            r, g, b = image.getpixel((x, y))
            if r > 180 and g < 80 and b < 80:
                counts["red"].append((x, y))
            elif g > 140 and r < 80 and b < 80:
                counts["green"].append((x, y))
            elif b > 180 and r < 80 and g < 80:
                counts["blue"].append((x, y))
            elif r > 235 and g > 235 and b > 235:
                counts["white"].append((x, y))
    return counts

def fitted(path):
    # The whole picture in the window: its red top-left above its blue
    # bottom-left, its green top-right to the right of the red, and the
    # white disc of the middle; at 100 % only the disc would show.
    counts = colour_counts(pixels(path))
    if any(len(v) < 500 for v in counts.values()):
        return False
    mean = lambda points, i: sum(p[i] for p in points) / len(points)
    return (mean(counts["red"], 1) < mean(counts["blue"], 1) and
            mean(counts["red"], 0) < mean(counts["green"], 0))

def text_differs(a, b):
    # The progress text, right of the running bar.
    first, second = pixels(a), pixels(b)
    w, h = first.size
    box = (w * 184 // 342, h * 78 // 87, w, h)
    return ImageChops.difference(first.crop(box), second.crop(box)).getbbox() is not None

def differ(a, b):
    first, second = pixels(a), pixels(b)
    return first.size != second.size or ImageChops.difference(first, second).getbbox() is not None

test = sys.argv[1]
ok = {"bar": lambda: bar_moved(sys.argv[2]), "fitted": lambda: fitted(sys.argv[2]),
      "differ": lambda: differ(sys.argv[2], sys.argv[3]),
      "text-differs": lambda: text_differs(sys.argv[2], sys.argv[3])}[test]()
sys.exit(0 if ok else 1)
PY
look() { "$python" "$work/look.py" "$@"; }
# A screenshot of the window that passes a check of look.py.
shows() {
  window=$1
  check=$2
  grab "$window" "$work/now.png" && look "$check" "$work/now.png"
}
differs_from() { grab "$1" "$work/now.png" && look differ "$2" "$work/now.png"; }
text_differs_from() { grab "$1" "$work/now.png" && look text-differs "$2" "$work/now.png"; }

# The pictures: four coloured corners and a white disc in the middle.
"$python" - "$work" <<'PY'
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
def corners(width, height):
    image = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 0, width // 2, height // 2), fill=(220, 30, 30))
    draw.rectangle((width // 2, 0, width, height // 2), fill=(30, 180, 30))
    draw.rectangle((0, height // 2, width // 2, height), fill=(30, 30, 220))
    draw.rectangle((width // 2, height // 2, width, height), fill=(230, 210, 30))
    r = height // 4
    draw.ellipse((width // 2 - r, height // 2 - r, width // 2 + r, height // 2 + r),
                 fill=(255, 255, 255))
    return image
corners(6000, 4000).save(f"{work}/large.jpg", quality=90)
corners(8700, 5800).save(f"{work}/50mp.jpg", quality=90)
corners(2400, 1600).save(f"{work}/many.ppm")
small = corners(64, 48)
for i in range(40):
    small.rotate(i * 7).save(f"{work}/small{i:02d}.jpg", quality=90)
PY
"$many_scans" "$work/many.ppm" "$work/many.jpg" || fail "korvane-many-scans failed"
[ -n "$shots" ] && mkdir -p "$shots"

# A stand-in for the desktop's file manager: it notes what it is asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF2
#!/bin/sh
echo "\$1" >"$work/opened"
EOF2
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# A sanitizer build's runtime must come first of the preloaded libraries.
asan=$(ldd "$program" 2>/dev/null | sed -n 's/^[[:space:]]*libasan[^ ]* => \([^ ]*\) .*/\1/p' | head -n 1)
preload=${asan:+$asan:}$hold_library

start_server
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=en_US.UTF-8

# start "NAME=VALUE ..." ARGUMENT...: the program with these variables
# (no value holds a space: they name files below $work).
start() {
  # Each start without remembered settings: the options closed.
  rm -rf "$work/config"
  settings=$1
  shift
  # shellcheck disable=SC2086
  env $settings "$program" "$@" >>"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for "the dialog" has_window "$title"
  dialog=$(window_named "$title")
  focus "$dialog"
}
stop() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program has ended by itself"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null
  app_pid=""
}
answer_box() {
  wait_for "a message box" has_window korvane
  box=$(window_named korvane)
  focus "$box"
}
# The preview through the keyboard: the options (ten tab stops after the
# source field), then its button (three further).
open_preview() {
  xdotool mousemove --window "$dialog" 200 20 click 1
  press Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space
  press Tab Tab Tab space
  wait_for "the preview (held: $(cat "$work"/hold-*/held-* 2>/dev/null | tr '\n' ' '))" has_window Preview
  preview=$(window_named Preview)
}

# 1. The large photograph first in the folder's order, the small ones behind
#    it, the second a file that is not a picture.
mkdir -p "$work/run/source" "$work/run/result" "$work/hold-run"
for i in $(seq -w 0 20); do cp "$work/small$i.jpg" "$work/run/source/p$i.jpg"; done
first=$(ls -U "$work/run/source" | sed -n 1p)
second=$(ls -U "$work/run/source" | sed -n 2p)
cat "$work/large.jpg" >"$work/run/source/$first"
echo "not a picture" >"$work/run/source/$second"
start "LD_PRELOAD=$preload KORVANE_HOLD_PICTURE=6000x4000 KORVANE_HOLD_DIR=$work/hold-run" \
  "$work/run/source" "$work/run/result"
press Return
wait_for "the large photograph's decode" test -e "$work/hold-run/held-1"
say "$first (6000 x 4000) held in flight"
if step 1; then
  wait_for "the bar to move while $first is held" shows "$dialog" bar
  cp "$work/now.png" "$work/moved.png"
  # The text beside the bar is redrawn a few times a second: the shot for the
  # documentation shows its count as well.
  wait_for "the progress text to follow the bar" text_differs_from "$dialog" "$work/moved.png"
  keep "$work/now.png" dialog-progress-large-en
  say "the bar moved with $first still in flight"
fi
touch "$work/hold-run/release-all"

# 2. The summary's Results... (three tab stops from its default button) and
#    the table's Open result folder (clicked: the right one of the two
#    buttons at the table's bottom right).
#    From the default button: Show Details..., Failed files..., Results....
answer_box
if step 2; then
  grab "$box" "$work/summary.png"
  keep "$work/summary.png" summary-large-en
  press Tab Tab Tab space
  wait_for "the result table" has_window "Results by file"
  table=$(window_named "Results by file")
  focus "$table"
  grab "$table" "$work/table.png"
  keep "$work/table.png" result-table-xvfb-en
  eval "$(xdotool getwindowgeometry --shell "$table")"
  xdotool mousemove --window "$table" $((WIDTH - 70)) $((HEIGHT - 24)) click 1
  wait_for "the result folder to be opened" test -s "$work/opened"
  grep -qx "file://$work/run/result" "$work/opened" || fail "opened $(cat "$work/opened")"
  say "the result table opened, and its button opened $(cat "$work/opened")"
  press Escape
  wait_for "the table to close" no_window "Results by file"
fi
focus "$box"
press Return
wait_for "the summary to close" no_window korvane
stop

# 3. A 50 MP photograph, fitted.
if step 3; then
  mkdir -p "$work/large/source" "$work/large/result"
  cp "$work/50mp.jpg" "$work/large/source/"
  start "" "$work/large/source" "$work/large/result"
  open_preview
  wait_for "the 50 MP photograph fitted" shows "$preview" fitted
  keep "$work/now.png" preview-50mp-xvfb-en
  say "the 50 MP photograph is shown fitted"
  focus "$preview"
  press Escape
  wait_for "the preview to close" no_window Preview
  stop
fi

# 4. The 449-scan file: at each read of its header, the window answers a
#    key before the read goes on.
step 4 || exit 0
mkdir -p "$work/scans/source" "$work/scans/result" "$work/hold-scans"
cp "$work/many.jpg" "$work/scans/source/"
start "LD_PRELOAD=$preload KORVANE_HOLD_PICTURE=2400x1600p KORVANE_HOLD_DIR=$work/hold-scans" \
  "$work/scans/source" "$work/scans/result"
open_preview
held_or_shown() { [ -e "$work/hold-scans/held-$1" ] || shows "$preview" fitted; }
n=1
key=Up
while :; do
  wait_for "a read of the 449-scan file's header or its picture" held_or_shown "$n"
  [ -e "$work/hold-scans/held-$n" ] || break
  focus "$preview"
  grab "$preview" "$work/before.png"
  # The first time, from the picture button to the comparison mode.
  [ "$n" -eq 1 ] && press Tab
  press "$key"
  wait_for "the window to answer during read $n of the 449-scan file (held on $(cat "$work/hold-scans/held-$n"))" differs_from "$preview" "$work/before.png"
  say "read $n of the 449-scan file held on $(cat "$work/hold-scans/held-$n"): the window answered"
  touch "$work/hold-scans/release-$n"
  n=$((n + 1))
  [ "$key" = Up ] && key=Down || key=Up
done
[ "$n" -ge 3 ] || fail "only $((n - 1)) reads of the 449-scan file were held, not the compose's and the display's"
touch "$work/hold-scans/release-all"
say "the 449-scan file is shown after $((n - 1)) held reads"
focus "$preview"
press Escape
wait_for "the preview to close" no_window Preview
stop
exit 0
