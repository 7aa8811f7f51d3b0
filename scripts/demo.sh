#!/bin/sh
# The main job. For now: set-up, then build the plug-in libraries of every
# target and show what they export.
set -eu
cd "$(dirname "$0")/.."
if [ "${TARGETON_SKIP_SETUP:-0}" != 1 ]; then
    scripts/setup.sh
fi
for preset in native win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target targeton
done
echo
echo "Built:"
ls -l build/native/libtargeton.so build/win32/targeton.dll build/win64/targeton.dll
