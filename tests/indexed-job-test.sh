#!/bin/sh
# Runs the command of docs/cluster/korvane-indexed-job.yaml as its pods would,
# with JOB_COMPLETION_INDEX and KORVANE_SHARDS set as Kubernetes and the
# manifest set them and /photos moved to a temporary folder: every index
# ends with 0, the results together are byte for byte one plain run's, the
# reports name every file once, and the pod failure policy retries exit 75
# only and fails an index at once on 1 and 2.
#   indexed-job-test.sh SOURCE_DIR KORVANE_BATCH
# Exit status 0 passed, 1 failed, 77 skipped (python3-yaml or cjpeg missing).
set -eu
source_dir=$1
batch=$(realpath "$2")
manifest=$source_dir/docs/cluster/korvane-indexed-job.yaml
python3 -c 'import yaml' 2>/dev/null || { echo "skipped: python3-yaml missing"; exit 77; }
command -v cjpeg >/dev/null || { echo "skipped: cjpeg missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "indexed-job-test: $*" >&2; exit 1; }

# What the manifest says, checked, and the pods' script with /photos moved.
python3 "$source_dir/tests/indexed_job_manifest.py" "$manifest" "$work" /photos
. "$work/job.sh"
script=$(cat "$work/script")

# A small tree of pictures, in subfolders, as the pods would find it.
mkdir -p "$work/photos/result" "$work/ref" "$work/bin"
i=$("$source_dir/tests/make-test-pictures.sh" "$work/photos/source")
ln -s "$batch" "$work/bin/korvane-batch"

k=0
while [ $k -lt "$SHARDS" ]; do
    status=0
    env PATH="$work/bin:$PATH" JOB_COMPLETION_INDEX=$k KORVANE_SHARDS=$KORVANE_SHARDS \
        /bin/sh -c "$script" >"$work/out-$k" 2>"$work/err-$k" || status=$?
    [ $status -eq 0 ] || fail "index $k ended with $status: $(cat "$work/err-$k")"
    k=$((k + 1))
done
"$batch" -r "$work/photos/source" "$work/ref" >/dev/null
mv "$work/photos/result"/report-*.jsonl "$work/" 2>/dev/null || true
diff -r "$work/ref" "$work/photos/result" || fail "the indexes' results differ from one run"
records=$(cat "$work"/report-*.jsonl | wc -l)
names=$(cat "$work"/report-*.jsonl | python3 -c 'import sys, json; print(len({json.loads(l)["path"] for l in sys.stdin}))')
[ "$records" -eq $i ] && [ "$names" -eq $i ] || fail "$records records of $names names for $i files"
echo "indexed-job-test: $SHARDS indexes, $i files, one run's results"
