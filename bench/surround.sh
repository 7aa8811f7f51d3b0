#!/bin/sh
# A 10-minute 5.1 WAV (16-bit, 48 kHz, made by ffmpeg) through the host
# (three streams of the plug-in: FL+FR, FC+LFE, BL+BR), around the effect
# (--bypass: reading and writing alone) and through ffmpeg's `volume`
# filter on the same file, side by side: the three alternate in each of
# REPS rounds; medians of wall time and their ratios.
#   bench/surround.sh [REPS] [HOST]
set -eu
reps=${1:-5}
host=${2:-build/native/targeton}
work=${TMPDIR:-/tmp}/targeton-bench-surround.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
ffmpeg -v error -f lavfi -i "anoisesrc=d=600:a=0.3:r=48000:seed=1" -af "pan=5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.5*c0|c4=0.7*c0|c5=0.6*c0" \
    -c:a pcm_s16le "$work/in.wav"
seconds() { # the wall time of a command, in seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: >"$work/host" ; : >"$work/bypass" ; : >"$work/ffmpeg"
i=0
while [ $i -lt "$reps" ]; do
    seconds "$host" process "$work/in.wav" "$work/out.wav" -q >>"$work/host"
    seconds "$host" process "$work/in.wav" "$work/bypass.wav" -q --bypass >>"$work/bypass"
    seconds ffmpeg -v error -y -i "$work/in.wav" -af volume=1.5 -c:a pcm_s16le "$work/ffmpeg.wav" >>"$work/ffmpeg"
    i=$((i + 1))
done
h=$(median <"$work/host"); b=$(median <"$work/bypass"); f=$(median <"$work/ffmpeg")
echo "10-minute 5.1 WAV, 16-bit 48 kHz, medians of $reps rounds (s):"
echo "  targeton process      $h"
echo "  targeton --bypass     $b"
echo "  ffmpeg -af volume     $f"
echo "  targeton / ffmpeg     $(echo "scale=3; $h / $f" | bc)"
echo "  targeton / --bypass   $(echo "scale=3; $h / $b" | bc)"
