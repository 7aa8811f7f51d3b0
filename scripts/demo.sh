#!/bin/sh
# The main job on a fresh machine: set-up, build, make a demonstration signal
# (a stereo tone whose level rises in steps), process it through the plug-in
# with the reference host, and print the summary.
set -eu
cd "$(dirname "$0")/.."
if [ "${TARGETON_SKIP_SETUP:-0}" != 1 ]; then
    scripts/setup.sh
fi
cmake --preset native >/dev/null
cmake --build --preset native --target targeton targeton_host
mkdir -p build/demo
build/native/targeton generate-demo build/demo/demo-in.wav --seconds 12
echo
build/native/targeton process build/demo/demo-in.wav build/demo/demo-out.wav --plot build/demo/demo-gain.png "$@"
echo
echo "What the effect did, block by block: build/demo/demo-gain.png"
echo "Listen to build/demo/demo-in.wav and build/demo/demo-out.wav; process your own files with"
echo "  build/native/targeton process INPUT.wav OUTPUT.wav [--left PCT --right PCT | --ini FILE --section NAME]"
