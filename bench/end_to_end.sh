#!/bin/sh
# End-to-end speed of `targeton process` on a 10-minute stereo 44.1 kHz 16-bit
# WAV, side by side in one run with the libsndfile floor (--bypass with
# TARGETON_PCM16=0: libsndfile's own read, convert and write, no effect),
# `sox -D ... vol 0.5` and `ffmpeg ... -af volume=0.5`: on this disk and on a
# RAM file system (/dev/shm, where present); wall and CPU medians, ratios, peak
# memory. Then --jobs scaling on 16 such files, and on 16 one-minute FLAC files.
#   bench/end_to_end.sh [RUNS]          (default 5)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
for tool in sox ffmpeg bc /usr/bin/time; do
    command -v $tool >/dev/null || {
        package=$(basename $tool)
        echo "installing $package for the comparison"
        if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q $package >/dev/null; else sudo apt-get install -y -q $package >/dev/null; fi
    }
done
cmake --preset native >/dev/null
cmake --build --preset native --target targeton targeton_host >/dev/null
host=$(pwd)/build/native/targeton

# Runs each named command once per round, round-robin, so that drift of the
# machine spreads over all of them alike, each on a disk with nothing left to
# write (sync before, untimed: sox and ffmpeg leave their outputs unflushed); then the median wall and CPU (user +
# system) seconds and peak resident kB of each. Commands are NAME=... variables.
measure() {
    for name in "$@"; do : >"$work/$name.times"; done
    for i in $(seq "$runs"); do
        for name in "$@"; do
            eval "set -- \$$name"
            sync  # what the previous command left unwritten is not charged to this one
            /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1
            cat "$work/time" >>"$work/$name.times"
        done
        set -- $names
    done
}
median_of() {  # column 1: wall, 2: cpu, 3: peak kB
    awk -v col="$2" '{ v = col == 1 ? $1 : col == 2 ? $2 + $3 : $4; print v }' "$work/$1.times" | sort -n |
        awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
ratio() { echo "$1 / $2" | bc -l | cut -c1-5; }

compare_in() {
    work=$1
    mkdir -p "$work"
    [ -f "$work/in.wav" ] || $host generate-demo "$work/in.wav" --seconds 600 >/dev/null
    floorCmd="env TARGETON_PCM16=0 $host process $work/in.wav $work/floor.wav --bypass --quiet"
    targetonCmd="$host process $work/in.wav $work/out.wav --quiet"
    soxCmd="sox -D $work/in.wav $work/sox.wav vol 0.5"
    ffmpegCmd="ffmpeg -y -loglevel error -i $work/in.wav -af volume=0.5 $work/ffmpeg.wav"
    # A plain copy of the file, flushed once: what any durable output costs here.
    copyCmd="dd if=$work/in.wav of=$work/copy.wav bs=1M conv=fsync"
    names="floorCmd targetonCmd soxCmd ffmpegCmd copyCmd"
    measure $names
    echo "$2: 10-minute stereo 44.1 kHz 16-bit WAV, median of $runs runs: wall s, CPU s, peak MB"
    for name in $names; do
        printf '  %-12s %6.3f %6.3f %6.1f\n' "${name%Cmd}" "$(median_of $name 1)" "$(median_of $name 2)" \
            "$(echo "$(median_of $name 3) / 1024" | bc -l)"
    done
    t=$(median_of targetonCmd 1); tc=$(median_of targetonCmd 2)
    echo "  targeton / floor $(ratio $t $(median_of floorCmd 1)), / sox -D $(ratio $t $(median_of soxCmd 1))," \
        "/ ffmpeg $(ratio $t $(median_of ffmpegCmd 1)); CPU / sox -D $(ratio $tc $(median_of soxCmd 2))," \
        "CPU / ffmpeg $(ratio $tc $(median_of ffmpegCmd 2)); / flushed copy $(ratio $t $(median_of copyCmd 1))"
}

compare_in "$(pwd)/build/bench-e2e" "disk (targeton flushes its output before renaming it; sox and ffmpeg do not)"
if [ -d /dev/shm ]; then
    compare_in /dev/shm/targeton-bench-e2e "RAM file system (/dev/shm)"
    rm -rf /dev/shm/targeton-bench-e2e
fi

# Wall time of one run over the files in $1 for each --jobs count, with the
# speed-up over --jobs 1; $2 names them.
jobs_table() {
    echo "$2, one run each: wall s for --jobs"
    one=""
    for jobs in 1 2 4 8 $cores; do
        sync
        /usr/bin/time -f "%e" -o "$work/time" $host process "$1"/* --output-dir "$work/jobs-out" --jobs $jobs --quiet
        wall=$(cat "$work/time")
        [ -n "$one" ] || one=$wall
        printf '  --jobs %-3s %7.2f  speed-up %s\n' "$jobs" "$wall" "$(ratio $one $wall)"
    done
    rm -rf "$work/jobs-out"
}

work=$(pwd)/build/bench-e2e
cores=$(nproc)
mkdir -p "$work/batch"
for i in $(seq 16); do [ -f "$work/batch/f$i.wav" ] || cp "$work/in.wav" "$work/batch/f$i.wav"; done
jobs_table "$work/batch" "16 such files on disk"

# The same for 16 one-minute FLAC files (decoding and encoding: the cores, not
# the disk, bound it), which is why --jobs defaults to the cores.
mkdir -p "$work/flac"
if [ ! -f "$work/flac/f16.flac" ]; then
    $host generate-demo "$work/one.wav" --seconds 60 >/dev/null
    for i in $(seq 16); do $host process "$work/one.wav" "$work/flac/f$i.flac" --bypass --quiet; done
    rm "$work/one.wav"
fi
jobs_table "$work/flac" "16 one-minute FLAC files on disk"
