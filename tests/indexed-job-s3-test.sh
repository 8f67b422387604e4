#!/bin/sh
# Runs the command of docs/cluster/korvane-indexed-job-s3.yaml as its pods
# would, against the test store (tests/fake-s3, on 127.0.0.1, checking every
# signature with botocore) in place of the manifest's endpoint, with the
# manifest's region, JOB_COMPLETION_INDEX and KORVANE_SHARDS set as
# Kubernetes and the manifest set them, the credentials in the environment
# as the Secret gives them, and /reports and /tmp moved to a temporary
# folder. The list comes from the bucket as the manifest fetches it. Every
# index ends with 0, the results in the bucket together are byte for byte
# one plain local run's, the reports name every file once, an index run
# again writes nothing, and a store that refuses the connection, or fails
# the list's GET, ends an index with 75, which the failure policy retries
# (and 1 and 2 fail it).
#   indexed-job-s3-test.sh SOURCE_DIR KORVANE_BATCH
# Exit status 0 passed, 1 failed, 77 skipped (python3-yaml, cjpeg or awscli
# missing).
set -eu
source_dir=$1
batch=$(realpath "$2")
manifest=$source_dir/docs/cluster/korvane-indexed-job-s3.yaml
python3 -c 'import yaml' 2>/dev/null || { echo "skipped: python3-yaml missing"; exit 77; }
command -v cjpeg >/dev/null || { echo "skipped: cjpeg missing"; exit 77; }
command -v aws >/dev/null || { echo "skipped: awscli missing"; exit 77; }
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() { echo "indexed-job-s3-test: $*" >&2; exit 1; }

# What the manifest says, checked, and the pods' script with /reports and
# /tmp moved.
python3 "$source_dir/tests/indexed_job_manifest.py" "$manifest" "$work" /reports /tmp
. "$work/job.sh"
script=$(cat "$work/script")
mkdir -p "$work/reports" "$work/tmp" "$work/bin" "$work/ref"

# The test store, with a key pair of this run only, handed to it and to the
# pods' programs through the environment alone.
token() { head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
FAKE_S3_ACCESS_KEY=AKJOB$(token | cut -c1-15)
FAKE_S3_SECRET_KEY=$(token)
export FAKE_S3_ACCESS_KEY FAKE_S3_SECRET_KEY
/usr/bin/python3 "$source_dir/tests/fake-s3/fake_s3_server.py" --port-file "$work/port" \
    --region "$REGION" --page-size 5 --bucket photos --log "$work/requests.log" \
    --faults "$work/faults.json" &
server=$!
while [ ! -s "$work/port" ]; do
    kill -0 "$server" 2>/dev/null || fail "the test store did not start"
    sleep 0.1
done
AWS_ACCESS_KEY_ID=$FAKE_S3_ACCESS_KEY
AWS_SECRET_ACCESS_KEY=$FAKE_S3_SECRET_KEY
AWS_REGION=$REGION
AWS_ENDPOINT_URL=http://127.0.0.1:$(cat "$work/port")
AWS_CONFIG_FILE=$work/aws-config
export AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_REGION AWS_ENDPOINT_URL AWS_CONFIG_FILE
printf '[default]\ns3 =\n  multipart_threshold = 1GB\n' >"$AWS_CONFIG_FILE"

# A small library in subfolders, put in the bucket, and its list of names
# as an inventory gives it, put beside it.
i=$("$source_dir/tests/make-test-pictures.sh" "$work/library")
aws s3 sync --quiet "$work/library" s3://photos/library || fail "awscli could not fill the bucket"
(cd "$work/library" && find . -type f | sed 's|^\./||' | sort) >"$work/library.txt"
aws s3 cp --quiet "$work/library.txt" s3://photos/lists/library.txt || fail "awscli could not put the list"
ln -s "$batch" "$work/bin/korvane-batch"

# One index as its pod runs it; its status in $status.
run_index() {
    status=0
    env PATH="$work/bin:$PATH" JOB_COMPLETION_INDEX=$1 KORVANE_SHARDS=$KORVANE_SHARDS \
        /bin/sh -c "$script" >"$work/out-$1" 2>"$work/err-$1" || status=$?
}
puts() { grep -c '"method": "PUT"' "$work/requests.log" || true; }

k=0
while [ $k -lt "$SHARDS" ]; do
    run_index $k
    [ $status -eq 0 ] || fail "index $k ended with $status: $(cat "$work/err-$k")"
    k=$((k + 1))
done
"$batch" -r "$work/library" "$work/ref" >/dev/null
aws s3 sync --quiet s3://photos/small "$work/got" || fail "awscli could not read the results"
diff -r "$work/ref" "$work/got" || fail "the indexes' results differ from one run"
records=$(cat "$work"/reports/report-*.jsonl | wc -l)
names=$(cat "$work"/reports/report-*.jsonl | python3 -c 'import sys, json; print(len({json.loads(l)["path"] for l in sys.stdin}))')
[ "$records" -eq $i ] && [ "$names" -eq $i ] || fail "$records records of $names names for $i files"

# Run again (a retry of an index that had ended): one HEAD per result, no PUT.
before=$(puts)
run_index 0
[ $status -eq 0 ] || fail "index 0 run again ended with $status: $(cat "$work/err-0")"
[ "$(puts)" -eq "$before" ] || fail "index 0 run again wrote results again"

# A store that refuses the connection: a port held bound without listening.
# The list cannot be fetched, so the index ends with 75, for the policy to retry.
python3 - "$work/refusing" <<'PY' &
import os, signal, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
signal.pause()
PY
holder=$!
while [ ! -s "$work/refusing" ]; do sleep 0.1; done
live=$AWS_ENDPOINT_URL
AWS_ENDPOINT_URL=http://127.0.0.1:$(cat "$work/refusing")
rm -f "$work/tmp/list.txt"  # a fresh pod's: no list of an earlier one
run_index 1
kill $holder
AWS_ENDPOINT_URL=$live
[ $status -eq 75 ] || fail "index 1 against a refusing store ended with $status, not 75"

# The store up, but failing the list's GET every time: 75 as well (without a
# list, korvane-batch would end with 2, which fails the index for good).
printf '%s\n' '[{"method": "GET", "key": "lists/*", "fault": "error500", "times": 1000}]' \
    >"$work/faults.json"
rm -f "$work/tmp/list.txt"
run_index 2
printf '[]\n' >"$work/faults.json"
[ $status -eq 75 ] || fail "index 2 without its list ended with $status, not 75"
echo "indexed-job-s3-test: $SHARDS indexes, $i objects, one run's results; 75 when the store refuses"
echo "indexed-job-s3-test: or fails the list"
