#!/bin/sh
# `targeton process --rate 48000` of a 10-minute 44.1 kHz stereo 16-bit WAV
# into 16-bit WAV, side by side in one run with sox's `rate -v` (-D: no
# dither, as the host writes) and ffmpeg's soxr resampler at the same
# precision (28 bits, libsoxr's very high quality), and with the host's run
# without --rate and with --bypass --rate (its resampling stage alone):
# on a RAM file system where there is one (/dev/shm), else here; wall and CPU
# medians, ratios of medians, peak memory. Every command is timed with its
# output flushed (`sync` inside the timing).
#   bench/resample.sh [RUNS]   (default 5)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
for tool in sox ffmpeg bc /usr/bin/time; do
    command -v $tool >/dev/null || { echo "bench/resample.sh needs $tool" >&2; exit 1; }
done
cmake --preset native >/dev/null
cmake --build --preset native --target targeton targeton_host >/dev/null
host=$(pwd)/build/native/targeton
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/CPU: /'
echo "cores: $(nproc); runs: $runs"
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=.
work=$(mktemp -d "$base/targeton-resample.XXXXXX")
trap 'rm -rf "$work"' EXIT
sox -q -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise vol 0.5
echo "input: 10 minutes, 44.1 kHz stereo 16-bit WAV, in $base"

# Each command once per round, round-robin, so that drift spreads alike.
measure() {
    list="$*"
    for name in "$@"; do : >"$work/$name.times"; done
    for i in $(seq "$runs"); do
        for name in "$@"; do
            eval "set -- \$$name"
            sync
            /usr/bin/time -f "%e %U %S %M" -o "$work/time" sh -c '"$@" && sync' sh "$@" >/dev/null 2>&1
            cat "$work/time" >>"$work/$name.times"
        done
        set -- $list
    done
}
median_of() {  # column 1: wall, 2: cpu, 3: peak kB
    awk -v col="$2" '{ v = col == 1 ? $1 : col == 2 ? $2 + $3 : $4; print v }' "$work/$1.times" | sort -n |
        awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
ratio() { echo "$1 / $2" | bc -l | awk '{ printf "%.2f", $1 }'; }

out=$work/out.wav
targeton_rate="$host process -q --rate 48000 $work/in.wav $out"
targeton_same="$host process -q $work/in.wav $out"
targeton_stage="$host process -q --bypass --rate 48000 $work/in.wav $out"
sox_rate="sox -D $work/in.wav $out rate -v 48000"
ffmpeg_soxr="ffmpeg -v error -y -i $work/in.wav -af aresample=resampler=soxr:precision=28 -ar 48000 -c:a pcm_s16le $out"
measure targeton_rate targeton_same targeton_stage sox_rate ffmpeg_soxr

printf '%-16s %9s %9s %9s %14s %14s\n' command wall_s cpu_s peak_MB wall/sox_rate wall/ffmpeg_soxr
for name in targeton_rate targeton_same targeton_stage sox_rate ffmpeg_soxr; do
    wall=$(median_of $name 1) cpu=$(median_of $name 2) peak=$(median_of $name 3)
    printf '%-16s %9s %9.2f %9.1f %14s %14s\n' $name "$wall" "$cpu" "$(echo "$peak / 1024" | bc -l)" \
        "$(ratio "$wall" "$(median_of sox_rate 1)")" "$(ratio "$wall" "$(median_of ffmpeg_soxr 1)")"
done
echo "cpu ratios: targeton_rate/sox_rate $(ratio "$(median_of targeton_rate 2)" "$(median_of sox_rate 2)")," \
    "targeton_rate/ffmpeg_soxr $(ratio "$(median_of targeton_rate 2)" "$(median_of ffmpeg_soxr 2)")," \
    "resampling's cost: targeton_rate/targeton_same $(ratio "$(median_of targeton_rate 1)" "$(median_of targeton_same 1)")"
