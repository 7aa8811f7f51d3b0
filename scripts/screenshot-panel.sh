#!/bin/sh
# Saves a screenshot of the settings panel in a host window, under Xvfb and
# Wine's X11 driver: scripts/screenshot-panel.sh [output.png]
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs/settings-panel.png}
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target panel_preview targeton
export WINEPREFIX="$(pwd)/build/win32/wineprefix-x11" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ ! -d "$WINEPREFIX" ]; then
    WINEARCH=win32 xvfb-run -a wine wineboot --init </dev/null >/dev/null 2>&1
fi
shot="$(pwd)/build/win32/panel-screen.png"
xvfb-run -a -s "-screen 0 320x320x24" sh -c "
    cd build/win32 && (wine panel_preview.exe 8 80 55 0 </dev/null >/dev/null 2>&1 &) && sleep 5 &&
    import -window root '$shot' && wineserver -k" || true
mkdir -p "$(dirname "$out")"
convert "$shot" -crop 131x214+4+4 +repage "$out"
echo "saved $out"
