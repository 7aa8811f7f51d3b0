#!/bin/sh
# Installs the build into a temporary prefix, builds the example host against
# the installed package and runs it; checks the pkg-config file too.
#   install_and_build_example.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/examples/minimal_host" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/minimal_host"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs targeton | grep -q -- "-ltargeton"
test -x "$work/prefix/bin/targeton"
"$work/prefix/bin/targeton" info | grep -q "$work/prefix/lib/libtargeton.so" || {
    echo "the installed host does not find the library beside it or where it was installed" >&2
    exit 1
}
