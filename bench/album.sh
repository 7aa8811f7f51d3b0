#!/bin/sh
# An album of 12 FLAC tracks (two minutes each, peaks from -0.5 to -20 dBFS)
# brought to one gain for the album, peak at -1 dBFS, side by side in one run:
#   targeton: process ALBUM -o OUT --album --gain fixed -j 4
#   sox:      one `stat` pass over all the tracks (the album's peak), then
#             `gain` per track, 4 at a time
#   ffmpeg:   volumedetect per track, 4 at a time (the album's peak is the
#             largest), then `volume` per track, 4 at a time
# Medians of wall and CPU seconds; each tool's outputs checked for their peak.
#   bench/album.sh [RUNS]   (default 5)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
for tool in sox ffmpeg bc /usr/bin/time; do
    command -v $tool >/dev/null || { echo "bench/album.sh needs $tool"; exit 1; }
done
cmake --preset native >/dev/null
cmake --build --preset native --target targeton targeton_host >/dev/null
host=$(pwd)/build/native/targeton
work=$(pwd)/build/bench-data/album
mkdir -p "$work/in"
i=0
for level in -0.5 -2 -3.5 -5 -6.5 -8 -9.5 -11 -12.5 -14 -17 -20; do
    i=$((i + 1))
    track=$(printf '%s/in/%02d.flac' "$work" $i)
    [ -f "$track" ] || sox -q -n -r 44100 -c 2 -b 16 "$track" synth 120 pinknoise fade 3 120 3 norm $level
done

cat >"$work/sox-album.sh" <<'SCRIPT'
#!/bin/sh
# sox-album.sh OUT TRACK...: the album's peak from one stat pass, then one gain per track.
out=$1
shift
peak=$(sox "$@" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
gain=$(echo "20 * l(0.891251 / $peak) / l(10)" | bc -l)
printf '%s\n' "$@" | xargs -P 4 -I{} sh -c 'sox "$1" "$2/${1##*/}" gain "$3"' sh {} "$out" "$gain"
SCRIPT
cat >"$work/ffmpeg-album.sh" <<'SCRIPT'
#!/bin/sh
# ffmpeg-album.sh OUT TRACK...: each track's max_volume, the album's the largest; then volume per track.
out=$1
shift
max=$(printf '%s\n' "$@" | xargs -P 4 -I{} sh -c \
    'ffmpeg -hide_banner -nostats -i "$1" -af volumedetect -f null - 2>&1 | sed -n "s/.*max_volume: \(.*\) dB/\1/p"' sh {} |
    sort -g | tail -1)
gain=$(echo "-1 - ($max)" | bc -l)
printf '%s\n' "$@" | xargs -P 4 -I{} sh -c 'ffmpeg -y -loglevel error -i "$1" -af volume="$3"dB "$2/${1##*/}"' sh {} "$out" "$gain"
SCRIPT

tracks=$(ls "$work"/in/*.flac | tr '\n' ' ')
mkdir -p "$work/targeton" "$work/sox" "$work/ffmpeg"
targetonCmd="$host process $tracks -o $work/targeton --album --gain fixed -T -1dB -j 4 --quiet"
soxCmd="sh $work/sox-album.sh $work/sox $tracks"
ffmpegCmd="sh $work/ffmpeg-album.sh $work/ffmpeg $tracks"
names="targetonCmd soxCmd ffmpegCmd"
for name in $names; do : >"$work/$name.times"; done
for r in $(seq "$runs"); do
    for name in $names; do
        eval "set -- \$$name"
        sync
        /usr/bin/time -f "%e %U %S" -o "$work/time" sh -c '"$@" && sync' sh "$@" >/dev/null 2>&1
        cat "$work/time" >>"$work/$name.times"
    done
done
median_of() {
    awk -v col="$2" '{ print col == 1 ? $1 : $2 + $3 }' "$work/$1.times" | sort -n |
        awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
ratio() { echo "$1 / $2" | bc -l | awk '{ printf "%.2f", $1 }'; }
peak_of() { sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }'; }
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/CPU: /'
echo "cores: $(nproc); runs: $runs"
echo "12 two-minute FLAC tracks, one album gain to -1 dBFS: median wall and CPU s, loudest track's output peak"
t=$(median_of targetonCmd 1)
for name in $names; do
    tool=${name%Cmd}
    printf '  %-9s wall %6.2f  cpu %6.2f  wall / targeton %s  peak of 01: %s\n' "$tool" "$(median_of $name 1)" \
        "$(median_of $name 2)" "$(ratio $(median_of $name 1) $t)" "$(peak_of $work/$tool/01.flac)"
done
rm -rf "$work/targeton" "$work/sox" "$work/ffmpeg" "$work"/*.times "$work/time"
