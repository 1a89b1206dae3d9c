#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the stock D-Bus daemon of this Debian release with the zelk-ac patch
# series applied:
#
#   integration/dbus-daemon/build.sh
#
# The source is Debian's dbus source package at the version below, fetched
# with apt-get source (apt checks it against the archive's signed index; the
# deb-src entry comes from scripts/install-deps.sh) and unpacked by
# dpkg-source, which checks the .dsc checksums and applies Debian's own
# patches. Then the numbered patches of patches/ are applied and the daemon is
# configured with its own autotools build and built out of tree.
#
# Everything lives under build-dbus/ at the top of the repository: the
# downloaded source (source/) and one tree per version and hash of the
# patches and of this script (<version>-<hash>/). A finished tree is reused,
# so a second run only prints the path. The last line on standard output is
# the absolute path of the built dbus-daemon.
#
# ZELK_DBUS_JOBS sets the parallel make jobs (default 2).
set -euo pipefail

readonly version=1.14.10-1~deb12u1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build-dbus
jobs=${ZELK_DBUS_JOBS:-2}

hash=$( (cat "$here"/patches/*.patch; cat "$0") | sha256sum | cut -c1-12)
tree=$cache/${version//\~/_}-$hash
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

# Trees of earlier patch series are of no further use.
rm -rf "$cache/${version//\~/_}"-*
mkdir -p "$tree"
# dpkg-source checks every file against the checksums of the .dsc and applies
# Debian's patch series.
dpkg-source --require-strong-checksums -x "$dsc" "$tree/src" >&2
for patch in "$here"/patches/*.patch; do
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
eval "set -- $(DEB_LDFLAGS_MAINT_APPEND=-Wl,--gc-sections dpkg-buildflags --export=configure)"
nice ../src/configure "$@" \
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
# The test programs too, so that running the suite needs no compiler work.
nice make -j"$jobs" -C test check TESTS= >>make.log 2>&1 || { tail -60 make.log >&2; exit 1; }

touch "$tree/.complete"
echo "$daemon"
