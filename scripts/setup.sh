#!/bin/sh
# Installs what building and testing every target needs, on Debian 12.
# Safe to run again: installs only what is missing. Needs root (or sudo).
set -eu

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

native_packages="build-essential cmake ninja-build pkg-config googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth locales-all clang libclang-rt-14-dev
  libsndfile1-dev libflac-dev libtag1-dev flac python3-mutagen libpugixml-dev libcli11-dev imagemagick
  lv2-dev ladspa-sdk lilv-utils sordi ffmpeg sox bash-completion man-db nlohmann-json3-dev libcairo2-dev strace
  libebur128-dev python3-jsonschema"
# The test command runs the GNU parallel recipe of docs/recipes (large batches).
native_packages="$native_packages parallel"
i386_packages="wine32:i386"

missing=""
for p in $native_packages $i386_packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    echo "setup: everything is installed"
    exit 0
fi

echo "setup: installing$missing"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
