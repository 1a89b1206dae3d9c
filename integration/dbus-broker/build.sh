#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds dbus-broker (the broker and its compatibility launcher) from its
# upstream release with the zelk-ac patch series applied:
#
#   integration/dbus-broker/build.sh [--stock | --sanitize]
#
#   --stock     the same source with none of our patches, built the same way
#               (the benchmark's baseline)
#   --sanitize  with the patches, built with AddressSanitizer and
#               UndefinedBehaviorSanitizer (the sanitize stage of test.sh
#               runs the end-to-end test on it)
#
# The source is the release tag below and the seven c-util subprojects its
# subprojects/*.wrap name, each checked out at the commit pinned here (the
# wraps name branches, which move): the commit id is the check of what is
# built. They are cloned from the upstream repositories, or, with
# ZELK_BROKER_SOURCES=DIR, from the git bundles in DIR (NAME.bundle, e.g.
# dbus-broker.bundle, c-dvar.bundle). The subprojects are placed where meson
# looks for them, so that it never downloads (--wrap-mode=nodownload). Then
# the numbered patches of patches/ are applied and the tree is configured
# with meson out of tree with the options a Debian build uses (the launcher,
# AppArmor, SELinux and audit), and built.
#
# Everything lives under build-broker/ at the top of the repository: the
# clones (source/) and one tree per version, variant and hash of the patches,
# of this script and of the library's header
# (<version>-<hash>[-stock|-sanitize]/).
# A finished tree is reused, so a second run only prints the path. The last
# line on standard output is the absolute path of the built launcher,
# dbus-broker-launch, which runs the dbus-broker built beside it.
#
# ZELK_BROKER_JOBS sets the parallel build jobs (default 2).
set -euo pipefail

readonly version=37
readonly broker_commit=e5b413f573b2c158bff88370944d571379977b7e
# repository, the subproject directory its .wrap file names, commit
readonly subprojects=(
    "c-dvar libcdvar-1 8bd67b1659b289d3b7d2726a9ac68f89b7fd30f1"
    "c-ini libcini-1 d08d5edeaee9127e72bc1c1f20aca3a63bb880fb"
    "c-list libclist-3 fa024740fc6f0e244afb3eed888f95bffdf36323"
    "c-rbtree libcrbtree-3 2567be09d6249b8d8e601ff5cc4dada5c899512f"
    "c-shquote libcshquote-1 c4d0c851126c43eb52a1d7b0063429a79f7579d3"
    "c-stdaux libcstdaux-1 652caf87acbcad55fefd01023a12f370ba124e05"
    "c-utf8 libcutf8-1 aab553d293bbffa42f34dc966be61313d9433c2f"
)
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build-broker
jobs=${ZELK_BROKER_JOBS:-2}
sources=${ZELK_BROKER_SOURCES:-}

variant=${1:-}
case "$variant" in
    "") patches=("$here"/patches/*.patch); suffix= ;;
    --stock) patches=(); suffix=-stock ;;
    --sanitize) patches=("$here"/patches/*.patch); suffix=-sanitize ;;
    *) echo "usage: build.sh [--stock | --sanitize]" >&2; exit 2 ;;
esac
[ -z "$sources" ] || sources=$(cd "$sources" && pwd)

# The module is compiled against the library's public header (it loads the
# library itself at run time), so the header counts in the hash too.
hash=$( (cat "${patches[@]+"${patches[@]}"}"; cat "$0"
         [ ${#patches[@]} -eq 0 ] || cat "$repo/include/zelk_ac.h") | sha256sum | cut -c1-12)
tree=$cache/$version-$hash$suffix
launcher=$tree/build/src/dbus-broker-launch

if [ -f "$tree/.complete" ] && [ -x "$launcher" ]; then
    echo "$launcher"
    exit 0
fi

# Clones a repository once into source/NAME and checks out COMMIT there;
# fails when the commit is not in it.
fetch() {
    local name=$1 commit=$2 url=$3 dir=$cache/source/$1
    if [ ! -d "$dir/.git" ]; then
        rm -rf "$dir"
        mkdir -p "$cache/source"
        if [ -n "$sources" ]; then
            git clone --quiet "$sources/$name.bundle" "$dir" >&2
        else
            git clone --quiet "$url" "$dir" >&2
        fi
    fi
    if ! git -C "$dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
        echo "build.sh: $name has no commit $commit (from ${sources:-$url})" >&2
        exit 1
    fi
}

fetch dbus-broker "$broker_commit" https://github.com/bus1/dbus-broker.git
for entry in "${subprojects[@]}"; do
    read -r name _ commit <<<"$entry"
    fetch "$name" "$commit" "https://github.com/c-util/$name.git"
done

# Trees of earlier patch series (of this variant) are of no further use.
for old in "$cache/$version"-*; do
    [ -e "$old" ] || continue
    case "$old" in
        *-stock | *-sanitize) [ "${old##*-}" = "${suffix#-}" ] || continue ;;
        *) [ -z "$suffix" ] || continue ;;
    esac
    rm -rf "$old"
done

mkdir -p "$tree"
# Plain copies of the pinned commits (no .git): what is built is exactly the
# commit, and meson finds the subprojects as if it had fetched them.
git -C "$cache/source/dbus-broker" archive --format=tar --prefix=src/ "$broker_commit" |
    tar -x -C "$tree"
for entry in "${subprojects[@]}"; do
    read -r name dir commit <<<"$entry"
    git -C "$cache/source/$name" archive --format=tar --prefix="src/subprojects/$dir/" "$commit" |
        tar -x -C "$tree"
done
for patch in "${patches[@]+"${patches[@]}"}"; do
    echo "build.sh: applying $(basename "$patch")" >&2
    patch -d "$tree/src" -p1 --forward --quiet <"$patch" >&2
done

# Debian's options where this machine has the libraries (scripts/install-deps.sh
# installs them); the compiler and linker flags are Debian's, hardening
# included. The module is compiled against the library's header from this tree.
# The launcher runs the broker from its configured bindir: that is the build
# tree's src/, where the broker is built beside the launcher.
eval "$(dpkg-buildflags --export=sh)"
CPPFLAGS="$CPPFLAGS -I$repo/include"
sanitize=()
if [ "$variant" = --sanitize ]; then
    CFLAGS="-g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    sanitize=(-Db_sanitize=address,undefined -Db_lundef=false)
fi
CFLAGS="$CFLAGS $CPPFLAGS" LDFLAGS="$LDFLAGS" nice meson setup "$tree/build" "$tree/src" \
    "${sanitize[@]+"${sanitize[@]}"}" \
    --wrap-mode=nodownload \
    --buildtype=plain \
    --prefix="$tree/build" \
    --bindir=src \
    -Dlauncher=true \
    -Dapparmor=true \
    -Dselinux=true \
    -Daudit=true \
    -Dlinux-4-17=true \
    -Ddocs=false \
    >"$tree/configure.log" 2>&1 || { tail -40 "$tree/configure.log" >&2; exit 1; }
nice ninja -C "$tree/build" -j "$jobs" >"$tree/build.log" 2>&1 ||
    { tail -60 "$tree/build.log" >&2; exit 1; }

touch "$tree/.complete"
echo "$launcher"
