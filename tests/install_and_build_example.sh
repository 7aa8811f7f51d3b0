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
# The package moved elsewhere still describes itself: a C host built through
# pkg-config alone, loading the library from the package's plugindir.
mv "$work/prefix" "$work/moved"
export PKG_CONFIG_PATH="$work/moved/lib/pkgconfig"
cc -std=c99 -Wall -Werror $(pkg-config --cflags targeton) "$source/examples/minimal_host_c.c" -o "$work/host_c" -ldl
"$work/host_c" "$(pkg-config --variable=plugindir targeton)" | grep -q "Targeton by Brenmoor Ltd"
test -d "$(pkg-config --variable=lv2dir targeton)/targeton.lv2"
mv "$work/moved" "$work/prefix"
test -x "$work/prefix/bin/targeton"
"$work/prefix/bin/targeton" info | grep -q "$work/prefix/lib/libtargeton.so" || {
    echo "the installed host does not find the library beside it or where it was installed" >&2
    exit 1
}
# The plug-ins where LV2 and LADSPA hosts look for them, usable from there.
test -f "$work/prefix/lib/lv2/targeton.lv2/manifest.ttl"
test -f "$work/prefix/lib/lv2/targeton.lv2/targeton.ttl"
test -f "$work/prefix/lib/lv2/targeton.lv2/targeton.so"
test -f "$work/prefix/lib/ladspa/targeton.so"
if command -v lv2info >/dev/null; then
    LV2_PATH="$work/prefix/lib/lv2" lv2info urn:targeton:stereo | grep -q "Targeton (stereo)" || {
        echo "lv2info does not find the installed bundle" >&2
        exit 1
    }
fi
if command -v analyseplugin >/dev/null; then
    analyseplugin "$work/prefix/lib/ladspa/targeton.so" | grep -q targeton_stereo
fi
# The man page and the bash completion, where man and bash-completion look;
# the JSON reports' schema.
test -f "$work/prefix/share/man/man1/targeton.1"
test -f "$work/prefix/share/targeton/report.schema.json"
if command -v man >/dev/null; then
    MANPATH="$work/prefix/share/man" man -P cat targeton 2>/dev/null | grep -q "running peak"
fi
completion="$work/prefix/share/bash-completion/completions/targeton"
test -f "$completion"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    words=$(bash -c '. /usr/share/bash-completion/bash_completion; . "$1"; COMP_WORDS=(targeton process in.wav -t f); COMP_CWORD=4; COMP_LINE="targeton process in.wav -t f"; COMP_POINT=${#COMP_LINE}; _targeton; echo "${COMPREPLY[*]}"' sh "$completion")
    [ "$words" = "flac" ] || { echo "completion of -t f gave: $words" >&2; exit 1; }
fi
