#!/bin/sh
# The main job on a fresh machine: set-up (only what the demonstration needs),
# build the library and the reference host (the "demo" preset: no tests, no
# LV2 or LADSPA plug-ins), make a demonstration signal (a stereo tone whose
# level rises in steps), process it through the plug-in with the reference
# host, and print the summary.
set -eu
cd "$(dirname "$0")/.."
if [ "${TARGETON_SKIP_SETUP:-0}" != 1 ]; then
    scripts/setup.sh demo
fi
cmake --preset demo >/dev/null
# Everything the preset builds (the host, the plug-in, the manual and the
# completions), so that `cmake --install build/demo` installs it.
cmake --build --preset demo
mkdir -p build/demo
build/demo/targeton generate-demo build/demo/demo-in.wav --seconds 12
echo
build/demo/targeton process build/demo/demo-in.wav build/demo/demo-out.wav --plot build/demo/demo-gain.png "$@"
echo
echo "What the effect did, block by block: build/demo/demo-gain.png"
echo "Listen to build/demo/demo-in.wav and build/demo/demo-out.wav; process your own files with"
echo "  build/demo/targeton process INPUT.wav OUTPUT.wav [--left PCT --right PCT | --ini FILE --section NAME]"
