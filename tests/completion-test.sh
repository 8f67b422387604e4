#!/bin/bash
# The bash completion of korvane-batch: options, the rotation names, and
# folders (never files) for SOURCE and RESULT.
#   completion-test.sh COMPLETION_FILE
# Exit 77 (skipped) without the bash-completion package.
set -u
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "completion-test: bash-completion is not installed, skipping" >&2; exit 77; }
# shellcheck disable=SC1090
source "$helpers"
# shellcheck disable=SC1090
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/small" "$work/사진"
touch "$work/picture.jpg" "$work/notes.txt"
cd "$work" || exit 1

# What completing the last word of the line offers, sorted, one line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _korvane_batch korvane-batch "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    [ ${#COMPREPLY[@]} -eq 0 ] && return
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

status=0
expect() {  # EXPECTED WORDS...
    local expected=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$expected" ]; then
        echo "completion-test: '$*': got '$got', expected '$expected'" >&2
        status=1
    fi
}

expect "0 180 auto ccw cw " korvane-batch --rotate ""
expect "ccw cw " korvane-batch -r --rotate c
expect "all exif none " korvane-batch --metadata ""
expect "none " korvane-batch -r --metadata n
expect "--no-enlarge --no-gps --no-overwrite " korvane-batch --resize 800 --no
expect "--max-size --memory-limit --metadata --min-saving " korvane-batch --m
expect "" korvane-batch --jobs ""
expect "--report --resize --rotate " korvane-batch --r
expect "--s3-allow-http --s3-endpoint --shard --skip-existing --strip-icc --subfolders --subsampling " korvane-batch -q 90 --s
expect "--quality --quality-range --quiet " korvane-batch --qu
expect "" korvane-batch --quality ""
expect "" korvane-batch --resize ""
expect "" korvane-batch --jobs ""
expect "" korvane-batch -j ""
expect "--jobs " korvane-batch --j
expect "--memory-limit " korvane-batch --mem
expect "" korvane-batch --memory-limit ""
expect "--accept-damaged " korvane-batch -r --acc
expect "photos small 사진 " korvane-batch ""
expect "photos " korvane-batch -r --resize 800 p
expect "small " korvane-batch photos s
expect "--skip-existing " korvane-batch --sk
expect "" korvane-batch --shard ""
expect "notes.txt " korvane-batch --report no
expect "--in-place " korvane-batch --in
expect "photos " korvane-batch --in-place p
expect "--dry-run " korvane-batch -r --dr
expect "" korvane-batch --min-saving ""
expect "--quiet " korvane-batch --qui
expect "photos small 사진 " korvane-batch -n --min-saving 5 ""
expect "420 422 444 " korvane-batch --subsampling ""
expect "444 " korvane-batch --subsampling 44
expect "ssim: " korvane-batch --target-quality ""
expect "" korvane-batch --max-size ""
expect "" korvane-batch --quality-range ""
expect "photos small 사진 " korvane-batch --max-size 500k ""
[ $status -eq 0 ] && echo "completion-test: all cases passed"
exit $status
