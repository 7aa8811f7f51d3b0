#!/bin/sh
# A Slurm job array over the sound files a list names: each task processes
# every N-th name of the list (its share, round robin, so that the shares
# are even) and appends a JSON Lines log of its own.
#
#   sbatch --array=0-15 targeton-slurm.sh LIST OUTPUT_DIR LOG_DIR [targeton process options]
#
# The inputs, LIST, OUTPUT_DIR and LOG_DIR must be on a file system every
# node sees. TARGETON_NUL=1 takes a NUL-separated list (find -print0). A task
# runs `targeton process --files-from SHARE --output-dir OUTPUT_DIR
# --skip-existing --json-lines LOG_DIR/part-K-of-N.jsonl OPTIONS` on the
# task's CPUs: resubmitting the array (or a failed task, --array=7) does
# only what is left. A task's exit status is targeton's: 0 when all its files
# were processed or skipped, 1 when one failed (its line in the log says
# why), 2 for options targeton refuses. The run's log is
# `cat LOG_DIR/part-*.jsonl`.
#SBATCH --job-name=targeton
#SBATCH --array=0-15
#SBATCH --cpus-per-task=4
#SBATCH --output=targeton-%A_%a.out
set -eu
if [ $# -lt 3 ]; then
    echo "usage: sbatch --array=0-N $0 LIST OUTPUT_DIR LOG_DIR [targeton process options]" >&2
    exit 2
fi
list=$1 output=$2 logs=$3
shift 3
: "${SLURM_ARRAY_TASK_ID:?run as a job array: sbatch --array=0-N}" "${SLURM_ARRAY_TASK_COUNT:?}"
task=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0} + 1))
tasks=$SLURM_ARRAY_TASK_COUNT
share=$(mktemp)
trap 'rm -f "$share"' EXIT
if [ "${TARGETON_NUL:-0}" = 1 ]; then
    split -n "r/$task/$tasks" -t '\0' -- "$list" >"$share"
    set -- -0 "$@"
else
    split -n "r/$task/$tasks" -- "$list" >"$share"
fi
mkdir -p -- "$output" "$logs"
"${TARGETON:-targeton}" process --files-from "$share" --output-dir "$output" --skip-existing \
    --json-lines "$logs/part-$task-of-$tasks.jsonl" -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
