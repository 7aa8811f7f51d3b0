#!/bin/sh
# The test command: set-up, then configure, build and test every preset.
#   scripts/test.sh                 all presets
#   scripts/test.sh native win32    only these
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${TARGETON_SKIP_SETUP:-0}" != 1 ]; then
    scripts/setup.sh
fi

presets=${*:-"native native-asan win32 win64"}

run_wine_tests() {
    preset=$1
    arch=$2
    scripts/wine-prefix.sh "build/$preset" "$arch"
    export WINEPREFIX="$root/build/$preset/wineprefix" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
    unset DISPLAY
    # One wineserver for the whole run; wineboot first, or the persistent
    # server keeps ctest's output pipe open.
    wineserver -p
    wine wineboot </dev/null >/dev/null 2>&1
    status=0
    ctest --preset "$preset" || status=$?
    wineserver -k || true
    return $status
}

for preset in $presets; do
    echo "=== $preset ==="
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    case $preset in
        win32) run_wine_tests win32 win32 ;;
        win64) run_wine_tests win64 win64 ;;
        *) ctest --preset "$preset" ;;
    esac
done
echo "=== all tests passed: $presets ==="
