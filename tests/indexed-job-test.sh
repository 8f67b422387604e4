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

# What the manifest says: the index count, the container's environment and
# its command, and the failure policy's action for each exit code.
python3 - "$manifest" "$work" <<'PY'
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
job_body = job["spec"]
pod = job_body["template"]["spec"]
container = pod["containers"][0]
assert job_body["completionMode"] == "Indexed"
assert job_body["completions"] == job_body["parallelism"]
env = {e["name"]: e["value"] for e in container.get("env", [])}
assert int(env["KORVANE_SHARDS"]) == job_body["completions"], "KORVANE_SHARDS is not the index count"
assert pod["restartPolicy"] == "Never"  # a pod failure policy needs it
actions = {}
for rule in job_body["podFailurePolicy"]["rules"]:
    codes = rule.get("onExitCodes")
    if codes:
        assert codes["containerName"] == container["name"] and codes["operator"] == "In"
        for code in codes["values"]:
            actions[code] = rule["action"]
assert actions.get(75) == "Count", actions
assert actions.get(1) == "FailIndex" and actions.get(2) == "FailIndex", actions
with open(sys.argv[2] + "/job.sh", "w") as out:
    out.write("KORVANE_SHARDS=%s\nSHARDS=%d\n" % (env["KORVANE_SHARDS"], job_body["completions"]))
with open(sys.argv[2] + "/command", "w") as out:
    out.write(" ".join(container["command"][:-1] + [container["command"][-1]]) + "\n")
    out.write(container["args"][0].replace("/photos", sys.argv[2] + "/photos") + "\n")
PY
. "$work/job.sh"
[ "$(sed -n 1p "$work/command")" = "/bin/sh -c" ] || fail "the container does not run /bin/sh -c"
script=$(sed -n 2p "$work/command")

# A small tree of pictures, in subfolders, as the pods would find it.
mkdir -p "$work/photos/source/a/b" "$work/photos/result" "$work/ref" "$work/bin"
i=0
for folder in "" a a/b; do
    for n in 1 2 3 4 5 6 7; do
        i=$((i + 1))
        python3 -c "
import sys
w, h, seed = 64 + 8 * $n, 48, $i
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + bytes((x * seed + y * 7 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3)))
" | cjpeg -quality 97 >"$work/photos/source/$folder/IMG_$i.jpg"
    done
done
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
