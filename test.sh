#!/bin/sh
# Installs what is missing, builds, and runs every test twice: in a Release
# build with warnings as errors, and in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)

"$here/scripts/bootstrap"

run_suite() {
  name=$1
  shift
  dir="$here/build/$name"
  echo "== $name: configure and build"
  cmake -S "$here" -B "$dir" -G Ninja -DKORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name: tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

run_suite test-release -DCMAKE_BUILD_TYPE=Release
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite test-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF
echo "== all tests passed"
