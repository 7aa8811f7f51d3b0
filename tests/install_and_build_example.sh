#!/bin/sh
# Installs the build into a temporary prefix and checks the package as a
# user and a host developer meet it: the layout (the plug-in in its own
# directory, nothing in the linker's), the pkg-config file and the CMake
# package (the headers and the plug-in's path, no link flag), the example
# hosts built against them, the installed host finding its plug-in relative to
# itself after the tree is moved, the documents, the manual page and the
# completions where man and the shells look, the LV2 and LADSPA plug-ins
# where their hosts look.
#   install_and_build_example.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$*" >&2
    exit 1
}
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The plug-in in a directory of its own: a module without a SONAME, and no
# library in lib/ for the dynamic linker to find.
plugin="$prefix/lib/targeton/libtargeton.so"
test -f "$plugin" || fail "the plug-in is not installed as $plugin"
! ls "$prefix"/lib/libtargeton* >/dev/null 2>&1 || fail "a library is installed in lib/: $(ls "$prefix"/lib/libtargeton*)"
if command -v readelf >/dev/null; then
    ! readelf -d "$plugin" | grep -q SONAME || fail "the plug-in has a SONAME: $(readelf -d "$plugin" | grep SONAME)"
fi

# The CMake package: the example finds the plug-in through it and links
# nothing of it; the package's variables name the installed files.
cmake -S "$source/examples/minimal_host" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/minimal_host"
if command -v readelf >/dev/null; then
    ! readelf -d "$work/example/minimal_host" | grep NEEDED | grep -q targeton || fail "the example links the plug-in"
fi
mkdir "$work/names"
cat >"$work/names/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(PackageNames NONE)
find_package(Targeton 2 REQUIRED)
get_target_property(type Targeton::targeton TYPE)
foreach(name TARGETON_INCLUDE_DIR TARGETON_PLUGIN TARGETON_PLUGIN_DIR TARGETON_LV2_DIR TARGETON_LADSPA_DIR type)
    message(STATUS "${name}=${${name}}")
endforeach()
CMAKE
cmake -S "$work/names" -B "$work/names/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/names.log"
for expected in "TARGETON_INCLUDE_DIR=$prefix/include" "TARGETON_PLUGIN=$plugin" "TARGETON_PLUGIN_DIR=$prefix/lib/targeton" \
    "TARGETON_LV2_DIR=$prefix/lib/lv2" "TARGETON_LADSPA_DIR=$prefix/lib/ladspa" "type=MODULE_LIBRARY"; do
    grep -qx -- "-- $expected" "$work/names.log" || fail "the CMake package does not give $expected: $(grep = "$work/names.log")"
done

# The pkg-config file: headers and where the plug-ins are, nothing to link;
# the package moved elsewhere still describes itself, and a C host built
# through pkg-config alone loads the plug-in it names.
mv "$prefix" "$work/moved"
moved="$work/moved"
export PKG_CONFIG_PATH="$moved/lib/pkgconfig"
[ -z "$(pkg-config --libs targeton)" ] || fail "targeton.pc gives link flags: $(pkg-config --libs targeton)"
cc -std=c99 -Wall -Werror $(pkg-config --cflags targeton) "$source/examples/minimal_host_c.c" -o "$work/host_c" -ldl
"$work/host_c" "$(pkg-config --variable=plugin targeton)" | grep -q "Targeton by Brenmoor Ltd"
test -d "$(pkg-config --variable=lv2dir targeton)/targeton.lv2"
test -f "$(pkg-config --variable=ladspadir targeton)/targeton.so"
# The installed host, moved with its tree, finds the plug-in relative to itself.
"$moved/bin/targeton" info | grep -qx "library:   $moved/lib/targeton/libtargeton.so" ||
    fail "the moved host does not find the plug-in relative to itself: $("$moved/bin/targeton" info 2>&1)"
mv "$moved" "$prefix"
unset PKG_CONFIG_PATH

# The plug-ins where LV2 and LADSPA hosts look for them, usable from there.
test -f "$prefix/lib/lv2/targeton.lv2/manifest.ttl"
test -f "$prefix/lib/lv2/targeton.lv2/targeton.ttl"
test -f "$prefix/lib/lv2/targeton.lv2/targeton.so"
test -f "$prefix/lib/ladspa/targeton.so"
if command -v lv2info >/dev/null; then
    LV2_PATH="$prefix/lib/lv2" lv2info urn:targeton:stereo | grep -q "Targeton LV2 (stereo)" ||
        fail "lv2info does not find the installed bundle"
fi
if command -v listplugins >/dev/null; then
    LADSPA_PATH="$prefix/lib/ladspa" listplugins | grep -q "targeton_stereo\|Targeton" ||
        fail "listplugins does not find the installed LADSPA library"
fi
if command -v analyseplugin >/dev/null; then
    analyseplugin "$prefix/lib/ladspa/targeton.so" | grep -q targeton_stereo
fi

# The documents; the report schema also where programs look for it.
for file in README.md LICENSE report.schema.json; do
    cmp -s "$prefix/share/doc/targeton/$file" "$source/$( [ "$file" = report.schema.json ] && echo docs/ )$file" ||
        fail "share/doc/targeton/$file is not the source's"
done
test -f "$prefix/share/targeton/report.schema.json"
for page in processing metadata streams presets refusals batches plugin-hosts embedding building architecture; do
    test -f "$prefix/share/doc/targeton/docs/$page.md" || fail "share/doc/targeton/docs/$page.md is not installed"
done

# The manual page and the completions where man, bash-completion, zsh and
# fish look below the prefix, each working from there.
test -f "$prefix/share/man/man1/targeton.1"
# Its FILES under the prefix this install was given (not the configured one),
# and the schema version of the reports the host writes.
grep -q "^\.I $prefix/lib/targeton/libtargeton.so" "$prefix/share/man/man1/targeton.1" ||
    fail "the manual page's FILES do not name $prefix/lib/targeton/libtargeton.so"
"$prefix/bin/targeton" generate-demo "$work/demo.wav" --seconds 0.1 >/dev/null
version=$("$prefix/bin/targeton" analyze "$work/demo.wav" -q --json - |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["schemaVersion"])')
grep -q "^(schemaVersion $version)" "$prefix/share/man/man1/targeton.1" ||
    fail "the manual page does not give the reports' schemaVersion $version"
if command -v man >/dev/null; then
    page=$(MANPATH="$prefix/share/man" man -P cat targeton 2>/dev/null | tr -s ' \n' '  ')
    for text in "running peak" "--json FILE" "TARGETON_PLUGIN" "analyze"; do
        echo "$page" | grep -q -- "$text" || fail "man targeton does not show '$text'"
    done
fi
completion="$prefix/share/bash-completion/completions/targeton"
test -f "$completion"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    words=$(bash -c '. /usr/share/bash-completion/bash_completion; . "$1"; COMP_WORDS=(targeton process in.wav -t f); COMP_CWORD=4; COMP_LINE="targeton process in.wav -t f"; COMP_POINT=${#COMP_LINE}; _targeton; echo "${COMPREPLY[*]}"' sh "$completion")
    [ "$words" = "flac" ] || fail "completion of -t f gave: $words"
fi
test -f "$prefix/share/zsh/site-functions/_targeton"
if command -v zsh >/dev/null; then
    words=$(zsh -f "$source/tests/zsh_complete.zsh" "$prefix/share/zsh/site-functions/_targeton" "targeton ana")
    [ "$words" = "analyze" ] || fail "zsh completion of 'targeton ana' gave: $words"
fi
test -f "$prefix/share/fish/vendor_completions.d/targeton.fish"
if command -v fish >/dev/null; then
    # fish finds it by itself, through XDG_DATA_DIRS, for a command on PATH.
    words=$(PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share:/usr/share" HOME="$work" \
        fish -c 'complete -C "targeton process --plo"' | cut -f1)
    [ "$words" = "--plot" ] || fail "fish completion of '--plo' gave: $words"
fi
echo "the installed package checked in $prefix"
