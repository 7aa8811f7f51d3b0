#!/bin/sh
# Installs what one job needs, on Debian 12; safe to run again: installs only
# what is missing. Needs root (or sudo).
#   scripts/setup.sh demo   build the library and the reference host (the "demo"
#                           preset) and run the demonstration: scripts/demo.sh
#   scripts/setup.sh test   build and test every preset: scripts/test.sh (the default)
set -eu

job=${1:-test}

# The library and the reference host: compilers, the build tools, and the
# host's libraries (sound files, tags, compressed ID3 frames, FLAC metadata,
# loudness, XML presets, the command line, JSON reports, plots, resampling).
demo_packages="build-essential cmake ninja-build pkg-config
  libsndfile1-dev libflac-dev libvorbis-dev libopusfile-dev libtag1-dev zlib1g-dev libebur128-dev libpugixml-dev libcli11-dev
  nlohmann-json3-dev libcairo2-dev libsoxr-dev"

# The outside hosts that the plug-ins' tests run them in (GStreamer's lv2 and
# ladspa wrappers, ecasound, jalv on a private JACK server, PipeWire's filter-chain)
# and the editors (Ardour's Lua session tool on its dummy backend, LMMS's
# command-line render, Audacity's scripting pipe under Xvfb).
outside_host_packages="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  ecasound jalv jackd2 pipewire-bin libpipewire-0.3-modules libspa-0.2-modules
  ardour lmms audacity"

# Everything the tests use, beyond the demonstration's: the test and benchmark
# frameworks; the Windows cross compilers and Wine (wine32 is i386); the
# sanitizer and fuzzing toolchain; the LV2 and LADSPA headers and the outside
# hosts that run the plug-ins; the tools the host's tests check files and
# reports with; the shells whose completions are tested; screenshots; the
# Debian packaging tools, a Debian tree and the container tools that the
# package job builds and installs them with.
test_packages="$demo_packages
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 locales-all
  clang libclang-rt-14-dev
  lv2-dev ladspa-sdk lilv-utils sordi ffmpeg sox
  flac vorbis-tools opus-tools lame python3-mutagen python3-jsonschema strace parallel
  bash-completion zsh fish man-db
  xvfb xauth imagemagick
  debootstrap debhelper lintian buildah podman
  $outside_host_packages"
test_i386_packages="wine32:i386"

# The demonstration takes no recommended packages (it needs none); the tests
# take them as apt gives them.
case $job in
    demo) packages=$demo_packages i386_packages="" apt_options="--no-install-recommends" ;;
    test) packages=$test_packages i386_packages=$test_i386_packages apt_options="" ;;
    *)
        echo "usage: scripts/setup.sh [demo|test]" >&2
        exit 2
        ;;
esac

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for p in $packages $i386_packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    echo "setup ($job): everything is installed"
    exit 0
fi

echo "setup ($job): installing$missing"
if [ -n "$i386_packages" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $apt_options $missing
