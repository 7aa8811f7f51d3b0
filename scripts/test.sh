#!/bin/sh
# The test command: set-up (everything the tests need), then configure, build
# and test every preset; the demo preset's build runs the demonstration.
#   scripts/test.sh                 all presets
#   scripts/test.sh native win32    only these
#   scripts/test.sh package         the Debian packages and the container image
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${TARGETON_SKIP_SETUP:-0}" != 1 ]; then
    scripts/setup.sh test
fi

presets=${*:-"demo native native-asan native-tsan win32 win64 fuzz package"}
fuzz_seconds=${TARGETON_FUZZ_SECONDS:-60}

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

run_fuzzers() {
    # Every target at once (a core each), each from its committed seeds, for a
    # bounded time; then each one's end in turn.
    mkdir -p build/fuzz-logs
    pids=""
    names=""
    for fuzzer in build/fuzz/fuzz_*; do
        [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
        name=$(basename "$fuzzer")
        corpus="build/fuzz/corpus-$name"
        log="build/fuzz-logs/$name.log"
        dict="fuzz/${name#fuzz_}.dict"
        dict_option=""
        [ -f "$dict" ] && dict_option="-dict=$dict"
        mkdir -p "$corpus"
        cp fuzz/corpus/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
        echo "--- $name for ${fuzz_seconds}s"
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
            "$fuzzer" $dict_option -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 "$corpus" >"$log" 2>&1 &
        pids="$pids $!"
        names="$names $name"
    done
    failed=0
    set -- $names
    for pid in $pids; do
        name=$1
        shift
        status=0
        wait "$pid" || status=$?
        log="build/fuzz-logs/$name.log"
        echo "--- $name"
        tail -n 6 "$log"
        if [ $status -ne 0 ]; then
            echo "$name failed (status $status); see $log"
            failed=$status
        fi
    done
    return $failed
}

for preset in $presets; do
    echo "=== $preset ==="
    if [ "$preset" = package ]; then
        # The Debian packages and the container image (not a CMake preset).
        scripts/test-package.sh
        continue
    fi
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    case $preset in
        win32) run_wine_tests win32 win32 ;;
        win64) run_wine_tests win64 win64 ;;
        fuzz) run_fuzzers ;;
        demo)
            TARGETON_SKIP_SETUP=1 scripts/demo.sh
            # What the main job built installs whole: the host finds its
            # plug-in, the manual and the completions are there.
            rm -rf build/demo/installed
            cmake --install build/demo --prefix "$root/build/demo/installed" >/dev/null
            build/demo/installed/bin/targeton info
            test -f build/demo/installed/share/man/man1/targeton.1
            test -f build/demo/installed/share/fish/vendor_completions.d/targeton.fish
            ;;
        *) ctest --preset "$preset" ;;
    esac
done
echo "=== all tests passed: $presets ==="
