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
# The source is Debian's dbus source package, the newest version the archive
# offers whose source can be fetched (debian-source.sh says so, and what the
# build lacks, when that is not the newest offered), fetched with apt-get
# source (apt checks it against the archive's signed index; the deb-src
# entries come from scripts/install-deps.sh) and unpacked by dpkg-source,
# which checks the .dsc checksums and applies Debian's own patches. Then the
# numbered patches of patches/ are applied (each is first checked to apply)
# and the daemon is configured with its own autotools build, as Debian
# configures it, and built out of tree.
#
# Everything lives under build-dbus/ at the top of the repository: the
# downloaded source (source/) and one tree per version, variant and hash of
# the patches and of this script (<version>-<hash>[-stock|-sanitize]/). A
# finished tree is reused, so a second run only prints the path. The last
# line on standard output is the absolute path of the built dbus-daemon
# binary (not libtool's wrapper script).
#
# ZELK_DBUS_JOBS sets the parallel make jobs (default 2).
set -euo pipefail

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

# The newest dbus source the archive offers that can be fetched (and what
# that build lacks, when it is not the newest offered).
source "$here/debian-source.sh"
fetch_dbus_source "$cache"
version=$dbus_version
dsc=$dbus_dsc

# The module is compiled against the library's public header (it loads the
# library itself at run time), so the header counts in the hash too.
hash=$( (cat "${patches[@]+"${patches[@]}"}"; cat "$0" "$here/debian-source.sh"
         [ ${#patches[@]} -eq 0 ] || cat "$repo/include/zelk_ac.h") | sha256sum | cut -c1-12)
tree=$cache/${version//\~/_}-$hash$suffix
# The daemon itself, not libtool's wrapper script: it runs with the
# system's libdbus of the same version.
daemon=$tree/build/bus/.libs/dbus-daemon

if [ -f "$tree/.complete" ] && [ -x "$daemon" ]; then
    echo "$daemon"
    exit 0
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
# Every patch must apply to the version built, in order: each is tried on a
# copy first, so that all that do not are named.
mkdir -p "$tree/check"
cp -a "$tree/src/." "$tree/check/"
refused=0
for patch in "${patches[@]+"${patches[@]}"}"; do
    if ! patch -d "$tree/check" -p1 --forward --quiet <"$patch" >/dev/null 2>&1; then
        echo "build.sh: $(basename "$patch") does not apply to dbus $version" >&2
        refused=1
    fi
done
rm -rf "$tree/check"
if [ "$refused" = 1 ]; then
    echo "build.sh: move the patch series onto dbus $version first (integration/dbus-daemon/README.md)" >&2
    exit 1
fi
for patch in "${patches[@]+"${patches[@]}"}"; do
    echo "build.sh: applying $(basename "$patch")" >&2
    patch -d "$tree/src" -p1 --forward --quiet <"$patch" >&2
done

mkdir -p "$tree/build"
cd "$tree/build"
# Maintainer mode off: the patches update Makefile.in along with Makefile.am,
# so the autotools need not run again. The modular tests (GLib) are the
# daemon's test suite; the embedded tests need a debug build of the library.
# The compiler and linker flags are Debian's (hardening included), and so are
# the security modules beside ours (SELinux, AppArmor, audit): what the tests
# run is what the package ships.
eval "$(DEB_LDFLAGS_MAINT_APPEND=-Wl,--gc-sections dpkg-buildflags --export=sh)"
# The module's status names the Debian version it was built from.
CPPFLAGS="$CPPFLAGS -I$repo/include -DZELK_AC_HOST_VERSION_TOKENS=$version"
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
    --enable-selinux --enable-apparmor --enable-libaudit \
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
