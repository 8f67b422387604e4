#!/bin/sh
# One Korvane shard per task of a Slurm job array.
#
#   sbatch --array=0-7 korvane-array.sbatch 8 SOURCE RESULT [korvane-batch options]
#
# The shard count is an argument, not $SLURM_ARRAY_TASK_COUNT: a task that is
# resubmitted alone (sbatch --array=2 ... 8 SOURCE RESULT) runs in an array
# of one, but must still do shard 2 of 8. SOURCE and RESULT must be on a
# filesystem that every node sees; RESULT must exist. A rerun skips the
# results that are already there, and every task appends one line per file
# to RESULT/report-K.jsonl (KORVANE_REPORTS/report-K.jsonl when set: it must
# be, when RESULT is s3://BUCKET/PREFIX). Set KORVANE_BATCH to use a
# korvane-batch that is not on the PATH.
#SBATCH --job-name=korvane
#SBATCH --cpus-per-task=1
#SBATCH --output=korvane-%A_%a.out
set -eu

[ $# -ge 3 ] || {
    echo "usage: sbatch --array=0-N-1 $0 N SOURCE RESULT [options]" >&2
    exit 2
}
shards=$1
source=$2
result=$3
shift 3
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array (sbatch --array=...)}"

case $result in
s3://*) reports=${KORVANE_REPORTS:?set KORVANE_REPORTS to a shared folder: RESULT is a bucket} ;;
*) reports=${KORVANE_REPORTS:-$result} ;;
esac

exec "${KORVANE_BATCH:-korvane-batch}" -r --shard "$SLURM_ARRAY_TASK_ID/$shards" --skip-existing \
    --report "$reports/report-$SLURM_ARRAY_TASK_ID.jsonl" "$@" "$source" "$result"
