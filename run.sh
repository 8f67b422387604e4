#!/bin/sh
# Installs what is missing, builds Release and runs Korvane.
#   ./run.sh                        the desktop program
#   ./run.sh SOURCE RESULT [opts]   the command-line front end (korvane-batch)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="$here/build/release"

"$here/scripts/bootstrap"
log="$build.log"
mkdir -p "$here/build"
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
         -DKORVANE_BENCH=OFF && cmake --build "$build"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  exec "$build/cli/korvane-batch" "$@"
fi
if [ -x "$build/app/korvane" ]; then
  exec "$build/app/korvane"
fi
exec "$build/cli/korvane-batch" --help
