#!/bin/sh
# The package job of the test command: builds the Debian packages from the
# project's own debian/ (dpkg-buildpackage), checks them with lintian, installs
# them into a fresh minimal Debian 12 tree where targeton processes a file and
# lv2info finds the plug-in, then builds the container image from Containerfile
# on the same base and runs targeton --version, one process and lv2info in it.
# Needs root (debootstrap, chroot, buildah's chroot isolation) and the Debian
# mirror that this machine's apt uses. Everything lands in build/package/:
#   targeton_*.deb, *.changes      the packages
#   bookworm-minbase.tar           the base tree (kept for a week, then made anew)
#   containers/                    buildah's and podman's storage (removed at the end)
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
work=$src/build/package
mkdir -p "$work"

step() { echo "--- package: $* ($(date +%T))"; }

# The mirror apt is set up with here: the first URI of a deb822 source that
# offers bookworm, or the first one-line "deb" entry.
debian_mirror() {
    if [ -n "${TARGETON_DEBIAN_MIRROR:-}" ]; then
        echo "$TARGETON_DEBIAN_MIRROR"
        return
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '/^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ && uri != "" { print uri; exit }
             /^$/ { uri = "" }' "$f"
    done | head -n 1 | grep . && return
    awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null | grep . && return
    echo "scripts/test-package.sh: no Debian 12 mirror in apt's sources; set TARGETON_DEBIAN_MIRROR" >&2
    return 1
}

# ---- the packages
step "dpkg-buildpackage"
rm -rf "$work/source" "$work"/targeton*_* "$work/debs"
mkdir -p "$work/source" "$work/debs"
# The source as git sees it (committed, changed or new, never build/).
git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
    tar --null --ignore-failed-read -T - -cf - | tar -xf - -C "$work/source"
(cd "$work/source" && DEB_BUILD_OPTIONS="parallel=${TARGETON_PACKAGE_JOBS:-5}" \
    nice dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1) || {
    tail -n 40 "$work/dpkg-buildpackage.log"
    exit 1
}
cp "$work"/targeton_*.deb "$work"/targeton-plugins_*.deb "$work/debs/"
ls -l "$work/debs"

step "lintian"
lintian --fail-on error,warning "$work"/targeton_*.changes

# ---- a fresh minimal Debian 12 tree
base=$work/bookworm-minbase.tar
if [ -z "$(find "$base" -mtime -7 2>/dev/null)" ]; then
    step "debootstrap"
    mirror=$(debian_mirror)
    rm -rf "$work/debootstrap"
    debootstrap --variant=minbase bookworm "$work/debootstrap" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 20 "$work/debootstrap.log"
        exit 1
    }
    tar -C "$work/debootstrap" -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf "$work/debootstrap"
fi

tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree"
tar -C "$tree" -xf "$base"
mkdir -p "$tree/tmp/debs"
cp "$work"/debs/*.deb "$tree/tmp/debs/"
cp /etc/resolv.conf "$tree/etc/resolv.conf" 2>/dev/null || true
# Each command in a mount namespace of its own, with its own /proc: nothing
# stays mounted after it.
in_tree() { unshare --mount --pid --fork --mount-proc="$tree/proc" chroot "$tree" "$@"; }

step "apt-get install into the tree"
in_tree sh -c 'apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/debs/*.deb lilv-utils >/tmp/apt.log 2>&1 ||
    { tail -n 20 /tmp/apt.log; exit 1; }'
du -sh --exclude=proc "$tree" | sed 's/^/tree with the packages: /'
in_tree sh -c 'set -e
    targeton --version
    targeton generate-demo /tmp/in.wav --seconds 2
    targeton process /tmp/in.wav /tmp/out.flac -l 90 -r 70
    lv2info urn:targeton:stereo | head -n 3'
rm -rf "$tree"

# ---- the container image, on the same base
step "container image"
store=$work/containers
storage="--root $store/root --runroot $store/runroot --storage-driver vfs"
# buildah and podman keep their blob information cache in
# /var/lib/containers/cache whatever --root says: each runs in a mount
# namespace of its own whose /var/lib is a directory of the store.
isolated() {
    unshare --mount --propagation private sh -c 'mount --bind "$0" /var/lib && exec "$@"' "$store/var-lib" "$@"
}
buildah() { isolated /usr/bin/buildah "$@"; }
podman() { isolated /usr/bin/podman "$@"; }
cleanup_store() {
    if [ -d "$store" ]; then
        # shellcheck disable=SC2086
        buildah $storage rm --all >/dev/null 2>&1 || true
    fi
    rm -rf "$store"
}
cleanup_store
trap cleanup_store EXIT
mkdir -p "$store/context" "$store/var-lib"
# shellcheck disable=SC2086
podman $storage import --quiet "$base" localhost/targeton-base:bookworm >/dev/null
cp "$work"/debs/*.deb "$store/context/"
# shellcheck disable=SC2086
buildah $storage bud --quiet --isolation chroot --build-arg BASE=localhost/targeton-base:bookworm \
    -t localhost/targeton:2 -f "$src/Containerfile" "$store/context"
# shellcheck disable=SC2086
container=$(buildah $storage from localhost/targeton:2)
run() {
    # shellcheck disable=SC2086
    buildah $storage run --isolation chroot "$container" -- "$@"
}
run targeton --version
run sh -c 'targeton generate-demo /tmp/in.wav --seconds 2 && targeton process /tmp/in.wav /tmp/out.wav'
# lv2info is the test's tool, not the image's: it goes into this working
# container only.
run sh -c 'apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lilv-utils >/dev/null 2>&1 && lv2info urn:targeton:stereo | head -n 3'
# shellcheck disable=SC2086
buildah $storage images --format '{{.Name}}:{{.Tag}} {{.Size}}' | sed 's/^/image: /'
step "done"
