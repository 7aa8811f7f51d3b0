#!/bin/sh
# Creates the private Wine prefix of a Windows build directory, once:
#   scripts/wine-prefix.sh build/win32 win32|win64
# Headless: the null graphics driver lets windows and dialogs work without X.
set -eu
build_dir=$(cd "$1" && pwd)
arch=$2
export WINEPREFIX="$build_dir/wineprefix" WINEARCH="$arch" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY
if [ -f "$WINEPREFIX/.targeton-ready" ]; then exit 0; fi
rm -rf "$WINEPREFIX"
wine wineboot --init </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -w
touch "$WINEPREFIX/.targeton-ready"
