#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the stock D-Bus daemon of this Debian release with the zelk-ac patch
# series applied:
#
#   integration/dbus-daemon/build.sh [--stock | --sanitize]
#
#   --stock     the same source with none of our patches, built the same way
#               (the benchmarks' baseline)
#   --sanitize  with the patches, built with AddressSanitizer and
#               UndefinedBehaviorSanitizer (the sanitize stage of test.sh
#               runs the end-to-end test on it)
#
# The source is Debian's dbus source package at the version below, fetched
# with apt-get source (apt checks it against the archive's signed index; the
# deb-src entry comes from scripts/install-deps.sh) and unpacked by
# dpkg-source, which checks the .dsc checksums and applies Debian's own
# patches. Then the numbered patches of patches/ are applied and the daemon is
# configured with its own autotools build and built out of tree.
#
# Everything lives under build-dbus/ at the top of the repository: the
# downloaded source (source/) and one tree per version, variant and hash of
# the patches and of this script (<version>-<hash>[-stock|-sanitize]/). A
# finished tree is reused, so a second run only prints the path. The last
# line on standard output is the absolute path of the built dbus-daemon.
#
# ZELK_DBUS_JOBS sets the parallel make jobs (default 2).
set -euo pipefail

readonly version=1.14.10-1~deb12u1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build-dbus
jobs=${ZELK_DBUS_JOBS:-2}

variant=${1:-}
case "$variant" in
    "") patches=("$here"/patches/*.patch); suffix= ;;
    --stock) patches=(); suffix=-stock ;;
    --sanitize) patches=("$here"/patches/*.patch); suffix=-sanitize ;;
    *) echo "usage: build.sh [--stock | --sanitize]" >&2; exit 2 ;;
esac

# The module is compiled against the library's public header (it loads the
# library itself at run time), so the header counts in the hash too.
hash=$( (cat "${patches[@]+"${patches[@]}"}"; cat "$0"
         [ ${#patches[@]} -eq 0 ] || cat "$repo/include/zelk_ac.h") | sha256sum | cut -c1-12)
tree=$cache/${version//\~/_}-$hash$suffix
daemon=$tree/build/bus/dbus-daemon

if [ -f "$tree/.complete" ] && [ -x "$daemon" ]; then
    echo "$daemon"
    exit 0
fi

# Fetch once per version; apt verifies what it downloads.
source_dir=$cache/source/${version//\~/_}
upstream=${version%%-*}
dsc=$source_dir/dbus_${version#*:}.dsc
if [ ! -f "$source_dir/.complete" ]; then
    rm -rf "$source_dir"
    mkdir -p "$source_dir"
    (cd "$source_dir" && apt-get source --download-only "dbus=$version") >&2 || {
        echo "build.sh: apt-get source dbus=$version failed; is there a deb-src entry" \
             "(scripts/install-deps.sh adds one)?" >&2
        exit 1
    }
    touch "$source_dir/.complete"
fi

# Trees of earlier patch series (of this variant) are of no further use.
for old in "$cache/${version//\~/_}"-*; do
    case "$old" in
        *-stock | *-sanitize) [ "${old##*-}" = "${suffix#-}" ] || continue ;;
        *) [ -z "$suffix" ] || continue ;;
    esac
    rm -rf "$old"
done
mkdir -p "$tree"
# dpkg-source checks every file against the checksums of the .dsc and applies
# Debian's patch series.
dpkg-source --require-strong-checksums -x "$dsc" "$tree/src" >&2
for patch in "${patches[@]+"${patches[@]}"}"; do
    echo "build.sh: applying $(basename "$patch")" >&2
    patch -d "$tree/src" -p1 --forward --quiet <"$patch" >&2
done

mkdir -p "$tree/build"
cd "$tree/build"
# Maintainer mode off: the patches update Makefile.in along with Makefile.am,
# so the autotools need not run again. The modular tests (GLib) are the
# daemon's test suite; the embedded tests need a debug build of the library.
# The compiler and linker flags are Debian's (hardening included), as for the
# distribution's own build.
eval "$(DEB_LDFLAGS_MAINT_APPEND=-Wl,--gc-sections dpkg-buildflags --export=sh)"
CPPFLAGS="$CPPFLAGS -I$repo/include"
if [ "$variant" = --sanitize ]; then
    sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    CFLAGS="-g -O1 $sanitizers"
    LDFLAGS="$LDFLAGS $sanitizers"
fi
nice ../src/configure CFLAGS="$CFLAGS" CPPFLAGS="$CPPFLAGS" LDFLAGS="$LDFLAGS" \
    --disable-maintainer-mode \
    --disable-silent-rules \
    --enable-modular-tests \
    --disable-embedded-tests \
    --disable-installed-tests \
    --disable-xml-docs --disable-doxygen-docs --disable-ducktype-docs \
    --disable-selinux --disable-apparmor --disable-libaudit \
    --enable-systemd \
    --without-x \
    --with-test-socket-dir=/tmp \
    >configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }
nice make -j"$jobs" >make.log 2>&1 || { tail -60 make.log >&2; exit 1; }
# The test programs too, so that running the suite needs no compiler work
# (only the patched build runs the daemon's suite).
if [ -z "$variant" ]; then
    nice make -j"$jobs" -C test check TESTS= >>make.log 2>&1 || { tail -60 make.log >&2; exit 1; }
fi

touch "$tree/.complete"
echo "$daemon"
