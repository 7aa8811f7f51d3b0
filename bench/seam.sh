#!/bin/sh
# The plug-ins' run() side by side with the plainest peer gain plug-ins (swh
# "Simple amplifier" as LV2 and LADSPA, cmt amp_stereo as LADSPA) and a float
# memcpy, in and out of cache, at 64, 512 and 4096 frames a call: medians of
# repetitions run in random interleaving, and the ratios. Installs the peers
# and lilv's development files first (root or sudo).
#   bench/seam.sh [REPETITIONS] [BASELINE_BUILD_DIR]   (default 9; a baseline
#   build folder adds its plug-ins as baseline_lv2 / baseline_ladspa)
set -eu
cd "$(dirname "$0")/.."
repetitions=${1:-9}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=
for package in swh-plugins swh-lv2 cmt liblilv-dev; do
    dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
if [ -n "$missing" ]; then
    echo "installing$missing for the comparison"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q $missing >/dev/null
fi
cmake --preset native >/dev/null
cmake --build --preset native --target targeton_bench_seam >/dev/null
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/CPU: /'
grep -q -w avx2 /proc/cpuinfo && echo "AVX2: yes" || echo "AVX2: no"
grep -q -w avx512f /proc/cpuinfo && echo "AVX-512F: yes" || echo "AVX-512F: no"
if [ $# -ge 2 ]; then export TARGETON_SEAM_BASELINE="$2"; fi
build/native/targeton_bench_seam --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2
