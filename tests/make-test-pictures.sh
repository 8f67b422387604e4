#!/bin/sh
# Writes 21 small pictures (cjpeg at quality 97), 7 each into DIR, DIR/a and
# DIR/a/b, of different widths and contents, and prints their count.
#   make-test-pictures.sh DIR
set -eu
dir=$1
mkdir -p "$dir/a/b"
i=0
for folder in "" a a/b; do
    for n in 1 2 3 4 5 6 7; do
        i=$((i + 1))
        python3 -c "
import sys
w, h, seed = 64 + 8 * $n, 48, $i
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + bytes((x * seed + y * 7 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3)))
" | cjpeg -quality 97 >"$dir/$folder/IMG_$i.jpg"
    done
done
echo $i
