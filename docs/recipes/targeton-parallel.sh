#!/bin/sh
# Processes every sound file a list names, split over job slots on this
# machine and on others, with GNU parallel: each job takes a part of the list
# on its standard input (the names reach no shell) and appends a JSON Lines
# log of its own.
#
#   targeton-parallel.sh LIST OUTPUT_DIR LOG_DIR [targeton process options]
#
# LIST names one file a line (TARGETON_NUL=1: NUL-separated, as find -print0
# writes them). The inputs, OUTPUT_DIR and LOG_DIR must be at the same paths
# on every machine (a shared volume), and so must the current directory, where
# the list's relative names start; LIST is read here only. Environment:
#   TARGETON        the command (default: targeton, on each machine's PATH)
#   TARGETON_SLOTS  jobs at once per machine (default: its cores)
#   TARGETON_HOSTS  machines, as GNU parallel's --sshlogin takes them:
#                   "8/alpha,8/beta,:" (":" is this machine); default: this one
#   TARGETON_PARTS  parts of the list per job slot (default 4, so that one slow
#                   part holds up little)
# Each job runs `targeton process --files-from - --output-dir OUTPUT_DIR
# --skip-existing --json-lines LOG_DIR/part-N.jsonl OPTIONS`: after an
# interruption or a failure the same command does only what is left (to
# process again with other options, give another OUTPUT_DIR). Exit status:
# 0 when every job's files were processed (or skipped), else GNU parallel's
# count of failed jobs; LOG_DIR/joblog says which, and the lines with an
# "error" name the files. The run's log is `cat LOG_DIR/part-*.jsonl`.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: $0 LIST OUTPUT_DIR LOG_DIR [targeton process options]" >&2
    exit 2
fi
list=$1 output=$2 logs=$3
shift 3
mkdir -p -- "$output" "$logs"
# The same places on every machine: the directories by their full names, and
# each job in this directory, where the list's relative names start.
output=$(realpath -- "$output") logs=$(realpath -- "$logs") here=$(pwd)
# -q: parallel quotes every word of the command for the shell it starts (and
# for ssh), so that no directory name or option is read as shell syntax.
set -- "${TARGETON:-targeton}" process --files-from - --output-dir "$output" --skip-existing \
    --json-lines "$logs/part-{#}.jsonl" "$@"
if [ "${TARGETON_NUL:-0}" = 1 ]; then
    recend='\0'
    set -- "$@" -0
else
    recend='\n'
fi
exec parallel -q --pipe-part --arg-file "$list" --recend "$recend" --block "-${TARGETON_PARTS:-4}" \
    -j "${TARGETON_SLOTS:-100%}" --sshlogin "${TARGETON_HOSTS:-:}" --workdir "$here" --joblog "$logs/joblog" "$@"
