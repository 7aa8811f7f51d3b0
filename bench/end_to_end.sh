#!/bin/sh
# End-to-end speed of `targeton process` on 10-minute stereo files, format by
# format (16-bit WAV, 24-bit WAV, float WAV, 16-bit FLAC), side by side in one
# run with libsndfile's own plain copy (`sndfile-convert`: the floor for any
# program that reads and writes through libsndfile), `sox -D ... vol 0.5` and
# `ffmpeg ... -af volume=0.5` into the same format: on this disk and on a RAM
# file system (/dev/shm, where present); wall and CPU medians, ratios, peak
# memory and the host's own working memory (peak of a run less that of
# `targeton --version`, which is the linked libraries); working memory and time
# on every path into and out of FLAC; --gain fixed against one pass. Then batches of 16
# one-minute FLAC files at each --jobs against ffmpeg run as many at a time.
# Every command is timed with its output flushed (`sync` inside the timing:
# targeton flushes its output itself, sox and ffmpeg do not).
#   bench/end_to_end.sh [RUNS] [BASELINE_HOST]   (default 5 runs; another build's
#   `targeton` adds a "before" column measured in the same rounds)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
baseline=${2:-}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
for tool in sox ffmpeg bc sndfile-convert /usr/bin/time; do
    command -v $tool >/dev/null || {
        case $tool in sndfile-convert) package=sndfile-programs ;; *) package=$(basename $tool) ;; esac
        echo "installing $package for the comparison"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q $package >/dev/null
    }
done
cmake --preset native >/dev/null
cmake --build --preset native --target targeton targeton_host >/dev/null
host=$(pwd)/build/native/targeton
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/CPU: /'
grep -q -w avx2 /proc/cpuinfo && echo "AVX2: yes" || echo "AVX2: no"
echo "cores: $(nproc); runs: $runs"

# Runs each named command once per round, round-robin, so that drift of the
# machine spreads over all of them alike; then the median wall and CPU (user +
# system) seconds and peak resident kB of each. Commands are NAME=... variables.
measure() {
    list="$*"
    for name in "$@"; do : >"$work/$name.times"; done
    for i in $(seq "$runs"); do
        for name in "$@"; do
            eval "set -- \$$name"
            sync  # what the previous command left unwritten is not charged to this one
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

# A 10-minute stereo 44.1 kHz input of each format: pink noise at half scale
# (a signal that FLAC cannot shrink to nothing).
make_inputs() {
    [ -f "$1/wav16.wav" ] || sox -q -n -r 44100 -c 2 -b 16 "$1/wav16.wav" synth 600 pinknoise vol 0.5
    [ -f "$1/wav24.wav" ] || sox -q "$1/wav16.wav" -b 24 "$1/wav24.wav"
    [ -f "$1/float.wav" ] || sox -q "$1/wav16.wav" -e floating-point -b 32 "$1/float.wav"
    [ -f "$1/flac16.flac" ] || sox -q "$1/wav16.wav" "$1/flac16.flac"
    [ -f "$1/flac24.flac" ] || sox -q "$1/wav16.wav" -b 24 "$1/flac24.flac"
}

# The host's working memory and time on every path through FLAC (into FLAC
# from each format, out of FLAC into WAV), against the baseline's when given.
working() { echo "($(median_of $1 3) - $(median_of $2 3)) / 1024" | bc -l | awk '{ printf "%.1f", $1 }'; }
flac_paths_in() {
    work=$1
    versionCmd="$host --version"
    echo
    echo "$2: paths through FLAC, median of $runs runs"
    echo "  path              targeton s  working MB$([ -z "$baseline" ] || echo "  before s  working MB  / before")"
    for path in flac16.flac:flac flac24.flac:flac wav16.wav:flac wav24.wav:flac float.wav:flac flac16.flac:wav \
        flac24.flac:wav; do
        input=${path%:*} ext=${path#*:}
        targetonCmd="$host process $work/$input $work/out.$ext --quiet"
        names="versionCmd targetonCmd"
        if [ -n "$baseline" ]; then
            beforeCmd="$baseline process $work/$input $work/before.$ext --quiet"
            beforeVersionCmd="$baseline --version"
            names="$names beforeCmd beforeVersionCmd"
        fi
        measure $names
        line=$(printf '  %-17s %10.2f  %10s' "${input%.*} -> $ext" "$(median_of targetonCmd 1)" \
            "$(working targetonCmd versionCmd)")
        [ -z "$baseline" ] || line="$line$(printf '  %8.2f  %10s  %7s' "$(median_of beforeCmd 1)" \
            "$(working beforeCmd beforeVersionCmd)" "$(ratio $(median_of targetonCmd 1) $(median_of beforeCmd 1))")"
        echo "$line"
    done
    rm -f "$work"/out.* "$work"/before.*
}

compare_in() {
    work=$1
    mkdir -p "$work"
    make_inputs "$work"
    versionCmd="$host --version"
    measure versionCmd
    version=$(median_of versionCmd 3)
    echo
    echo "$2: 10-minute stereo 44.1 kHz files, median of $runs runs"
    echo "  format  command          wall s  CPU s  peak MB"
    for input in wav16.wav wav24.wav float.wav flac16.flac; do
        ext=${input##*.}
        case $input in
            wav24.wav) codec="-c:a pcm_s24le" ;;
            float.wav) codec="-c:a pcm_f32le" ;;
            flac16.flac) codec="-c:a flac" ;;
            *) codec="-c:a pcm_s16le" ;;
        esac
        floorCmd="sndfile-convert $work/$input $work/floor.$ext"
        targetonCmd="$host process $work/$input $work/out.$ext --quiet"
        soxCmd="sox -D $work/$input $work/sox.$ext vol 0.5"
        ffmpegCmd="ffmpeg -y -loglevel error -i $work/$input -af volume=0.5 $codec $work/ffmpeg.$ext"
        names="floorCmd targetonCmd soxCmd ffmpegCmd"
        if [ -n "$baseline" ]; then
            beforeCmd="$baseline process $work/$input $work/before.$ext --quiet"
            names="$names beforeCmd"
        fi
        measure $names
        for name in $names; do
            printf '  %-7s %-15s %7.2f %6.2f %6.1f\n' "${input%.*}" "${name%Cmd}" "$(median_of $name 1)" \
                "$(median_of $name 2)" "$(echo "$(median_of $name 3) / 1024" | bc -l)"
        done
        t=$(median_of targetonCmd 1)
        line="  ${input%.*}: targeton / sndfile-convert $(ratio $t $(median_of floorCmd 1)), / sox $(ratio $t $(median_of soxCmd 1)), / ffmpeg $(ratio $t $(median_of ffmpegCmd 1))"
        [ -z "$baseline" ] || line="$line, / before $(ratio $t $(median_of beforeCmd 1))"
        echo "$line; working memory $(echo "($(median_of targetonCmd 3) - $version) / 1024" | bc -l | awk '{ printf "%.1f", $1 }') MB"
    done
    rm -f "$work"/floor.* "$work"/out.* "$work"/sox.* "$work"/ffmpeg.* "$work"/before.*
}

compare_in "$(pwd)/build/bench-data" "disk"
if [ -d /dev/shm ]; then
    compare_in /dev/shm/targeton-bench-e2e "RAM file system (/dev/shm)"
    flac_paths_in /dev/shm/targeton-bench-e2e "RAM file system (/dev/shm)"
    rm -rf /dev/shm/targeton-bench-e2e
fi

# --gain fixed (two passes: the peaks, then the effect primed with them)
# against one pass of the running effect, on this disk.
work=$(pwd)/build/bench-data
echo
echo "disk: --gain fixed against one pass, 10-minute stereo files, median of $runs runs"
for input in wav16.wav flac16.flac; do
    runningCmd="$host process $work/$input $work/running.${input##*.} --quiet"
    fixedCmd="$host process $work/$input $work/fixed.${input##*.} --gain fixed --quiet"
    measure runningCmd fixedCmd
    printf '  %-7s running %6.2f s  fixed %6.2f s  fixed / running %s\n' "${input%.*}" "$(median_of runningCmd 1)" \
        "$(median_of fixedCmd 1)" "$(ratio $(median_of fixedCmd 1) $(median_of runningCmd 1))"
done
rm -f "$work"/running.* "$work"/fixed.*

# 16 one-minute FLAC files, processed by targeton --jobs N and by ffmpeg N at a
# time (xargs -P N): medians of wall seconds, and the speed-up over one job.
work=$(pwd)/build/bench-data
mkdir -p "$work/flac"
if [ ! -f "$work/flac/f16.flac" ]; then
    for i in $(seq 16); do sox -q -n -r 44100 -c 2 -b 16 "$work/flac/f$i.flac" synth 60 pinknoise vol 0.5; done
fi
# ffmpeg has no batch mode of its own: N of them at a time through xargs.
cat >"$work/ffmpeg-batch.sh" <<'SCRIPT'
#!/bin/sh
# ffmpeg-batch.sh JOBS OUTPUT_DIR FILE...
jobs=$1 out=$2
shift 2
printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c 'ffmpeg -y -loglevel error -i "$1" -af volume=0.5 "$2/${1##*/}"' sh {} "$out"
SCRIPT
files=$(ls "$work"/flac/*.flac | tr '\n' ' ')
echo
echo "16 one-minute FLAC files on disk, median of $runs runs: wall s"
mkdir -p "$work/jobs-out" "$work/jobs-ff"
for jobs in 1 2 4 8 16; do
    batchCmd="$host process $files --output-dir $work/jobs-out --jobs $jobs --quiet"
    ffmpegBatchCmd="sh $work/ffmpeg-batch.sh $jobs $work/jobs-ff $files"
    names="batchCmd ffmpegBatchCmd"
    measure $names
    t=$(median_of batchCmd 1) f=$(median_of ffmpegBatchCmd 1)
    [ "$jobs" -ne 1 ] || { one=$t; oneFf=$f; }
    printf '  -j %-3s targeton %6.2f (speed-up %s)  ffmpeg %6.2f (speed-up %s)  targeton / ffmpeg %s\n' "$jobs" "$t" \
        "$(ratio $one $t)" "$f" "$(ratio $oneFf $f)" "$(ratio $t $f)"
done
rm -rf "$work/jobs-out" "$work/jobs-ff" "$work/ffmpeg-batch.sh"
