#!/bin/sh
# End-to-end speed of `targeton process` on a 10-minute stereo 44.1 kHz 16-bit
# WAV, side by side in one run with the libsndfile floor (--bypass: the same
# read and write without the effect), `sox -D ... vol 0.5` and
# `ffmpeg ... -af volume=0.5`; then --jobs scaling on 16 such files.
# Prints medians of RUNS runs (default 5) and the ratios.
#   bench/end_to_end.sh [RUNS]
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
host=build/native/targeton
work=build/bench-e2e
mkdir -p "$work"
[ -f "$work/in.wav" ] || $host generate-demo "$work/in.wav" --seconds 600 >/dev/null

# Runs each named command once per round, round-robin, so that drift of the
# machine spreads over all of them alike; then the median wall and CPU (user +
# system) seconds of each. Commands are given as NAME=... shell variables.
measure() {
    for name in "$@"; do : >"$work/$name.times"; done
    for i in $(seq "$runs"); do
        for name in "$@"; do
            eval "set -- \$$name"
            /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
            cat "$work/time" >>"$work/$name.times"
        done
        set -- $names
    done
}
median_of() {  # column 1: wall, 2: cpu
    awk -v col="$2" '{ v = col == 1 ? $1 : $2 + $3; print v }' "$work/$1.times" | sort -n |
        awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

floorCmd="$host process $work/in.wav $work/floor.wav --bypass --quiet"
targetonCmd="$host process $work/in.wav $work/out.wav --quiet"
soxCmd="sox -D $work/in.wav $work/sox.wav vol 0.5"
ffmpegCmd="ffmpeg -y -loglevel error -i $work/in.wav -af volume=0.5 $work/ffmpeg.wav"
names="floorCmd targetonCmd soxCmd ffmpegCmd"
measure $names
floor=$(median_of floorCmd 1); floorCpu=$(median_of floorCmd 2)
targeton=$(median_of targetonCmd 1); targetonCpu=$(median_of targetonCmd 2)
soxd=$(median_of soxCmd 1); soxCpu=$(median_of soxCmd 2)
ffm=$(median_of ffmpegCmd 1); ffmCpu=$(median_of ffmpegCmd 2)

echo "10-minute stereo 44.1 kHz 16-bit WAV, median of $runs runs: wall and CPU seconds"
echo "(targeton flushes its output to disk before renaming it into place; sox and ffmpeg do not)"
printf '  %-28s %6.3f %6.3f\n' "libsndfile floor (--bypass)" "$floor" "$floorCpu" "targeton process" "$targeton" \
    "$targetonCpu" "sox -D vol 0.5" "$soxd" "$soxCpu" "ffmpeg -af volume=0.5" "$ffm" "$ffmCpu"
printf '  %-28s %6.2f\n' "targeton / floor" "$(echo "$targeton / $floor" | bc -l)" \
    "targeton / sox -D" "$(echo "$targeton / $soxd" | bc -l)" \
    "targeton / ffmpeg" "$(echo "$targeton / $ffm" | bc -l)" \
    "CPU: targeton / floor" "$(echo "$targetonCpu / $floorCpu" | bc -l)" \
    "CPU: targeton / sox -D" "$(echo "$targetonCpu / $soxCpu" | bc -l)" \
    "CPU: targeton / ffmpeg" "$(echo "$targetonCpu / $ffmCpu" | bc -l)"

mkdir -p "$work/batch" "$work/batch-out"
for i in $(seq 16); do [ -f "$work/batch/f$i.wav" ] || cp "$work/in.wav" "$work/batch/f$i.wav"; done
cores=$(nproc)
oneCmd="$host process $(echo $work/batch/*.wav) --output-dir $work/batch-out --jobs 1 --quiet"
allCmd="$host process $(echo $work/batch/*.wav) --output-dir $work/batch-out --jobs $cores --quiet"
names="oneCmd allCmd"
measure $names
one=$(median_of oneCmd 1)
all=$(median_of allCmd 1)
echo "16 files: --jobs 1 ${one}s, --jobs $cores ${all}s: speed-up $(echo "$one / $all" | bc -l | cut -c1-5) on $cores cores"
