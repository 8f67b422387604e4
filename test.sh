#!/bin/sh
# Installs what is missing, builds, and runs every test in each of the given
# CMake presets (CMakePresets.json); by default twice: "release" (warnings as
# errors) and "sanitize" (Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer); "nogui" leaves the desktop program out.
#   ./test.sh [PRESET...]
# First checks that every C++ source is formatted (clang-format --dry-run).
# Build output is shown only when a step fails; failing tests show theirs.
# Ends with a summary per preset. Exits non-zero on any failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
[ $# -gt 0 ] || set -- release sanitize

"$here/scripts/bootstrap"
cd "$here"
# For the sanitize preset, and for its test discovery during the build.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs a step with its output in a log, shown only when the step fails.
quietly() {
  log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "== failed: $*" >&2
    exit 1
  fi
}

# Every C++ source as .clang-format lays it out, before anything is built.
echo "== format"
if ! find . \( -path ./build -o -path ./.git \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
  sort | xargs clang-format --dry-run --Werror; then
  echo "== failed: clang-format (clang-format -i FILE lays a file out)" >&2
  exit 1
fi

summaries=""
status=0
for preset in "$@"; do
  dir="$here/build/test-$preset"
  mkdir -p "$dir"
  echo "== $preset: configure and build"
  quietly "$dir/configure.log" cmake --preset "$preset"
  quietly "$dir/build.log" cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  # The full log stays in tests.log; shown are failures with their output,
  # not the line of every test that passed or was skipped.
  ctest --preset "$preset" -j "$jobs" --output-junit "$dir/tests.xml" >"$dir/tests.log" 2>&1 ||
    status=1
  grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Passed|Skipped) ' \
    "$dir/tests.log" || true
  summaries="$summaries $preset"
done

echo
for preset in $summaries; do
  "$here/scripts/test-summary" "$preset" "$here/build/test-$preset/tests.xml" || status=1
done
[ $status -eq 0 ] && echo "== all tests passed"
exit $status
