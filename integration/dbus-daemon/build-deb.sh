#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds Debian's dbus packages with the zelk-ac patch series, the way
# Debian builds them:
#
#   integration/dbus-daemon/build-deb.sh [--full]
#
# The source is the one build.sh builds (debian-source.sh: the newest dbus
# source the archive offers that can be fetched). Our numbered patches are
# added to its quilt series (debian/patches/zelk-ac/, appended to
# debian/patches/series), the package gets a local version
# <base version>+zelkac<N> (N counts the changes of our series: see
# debian-version below) with a changelog entry, the dbus-daemon package
# depends on libzelk-ac1 (it loads the library with dlopen, which no
# automatic dependency sees, and enforce mode without it means no bus) and
# ships the zelk-ac drop-ins of the system and session buses (audit mode),
# and the binary packages are built with dpkg-buildpackage and Debian's own
# debian/rules: AppArmor, SELinux, audit and systemd support and hardening
# exactly as Debian configures them.
#
# By default only what the packages need is built: the profiles noudeb and
# noinsttest and DEB_BUILD_OPTIONS=nocheck (the daemon's own test suite runs
# in test.sh's dbus stage on the same patches); manual pages and
# documentation are built as Debian builds them. With --full,
# Debian's full build runs, its tests included; run it whenever the patches
# change (test.sh's package stage does so when the series differs from the
# one integration/dbus-daemon/debian-full-build.sha names).
#
# The packages land in build-dbus/deb-<version>-<hash>[-full]/, reused when
# complete; the last line on standard output is that folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build-dbus
full=0
case "${1:-}" in
    "") ;;
    --full) full=1 ;;
    *) echo "usage: build-deb.sh [--full]" >&2; exit 2 ;;
esac

source "$here/debian-source.sh"
fetch_dbus_source "$cache"

# Our series, and the local version: a release of the patches bumps N.
revision=$(cat "$here/debian-version")
local_version=$dbus_version+zelkac$revision
library_version=$(sed -n 's/^project(zelk-ac VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
hash=$( (cat "$here"/patches/*.patch "$0" "$here/debian-source.sh" "$here/debian-version" \
         "$here"/dropins/*.conf "$repo/include/zelk_ac.h") | sha256sum | cut -c1-12)
suffix=
[ "$full" = 0 ] || suffix=-full
out=$cache/deb-${local_version//[~+]/_}-$hash$suffix
if [ -f "$out/.complete" ]; then
    echo "$out"
    exit 0
fi
rm -rf "$cache"/deb-*"$suffix"
[ -n "$suffix" ] || rm -rf "$cache"/deb-*[0-9a-f]
mkdir -p "$out"
src=$out/dbus-${dbus_version%%-*}
dpkg-source --require-strong-checksums -x "$dbus_dsc" "$src" >&2

# Our patches after Debian's, as quilt patches of the source package.
mkdir -p "$src/debian/patches/zelk-ac"
for patch in "$here"/patches/*.patch; do
    cp "$patch" "$src/debian/patches/zelk-ac/"
    echo "zelk-ac/$(basename "$patch")" >>"$src/debian/patches/series"
done
(cd "$src" && QUILT_PATCHES=debian/patches dpkg-source --before-build . >&2) || {
    echo "build-deb.sh: the patch series does not apply to dbus $dbus_version" \
         "(integration/dbus-daemon/README.md says how to move it)" >&2
    exit 1
}

# The drop-ins that turn the module on in audit mode. They ship with this
# daemon, the one that knows the element: the stock daemon refuses a
# configuration with an element it does not know, so a drop-in in any other
# package would stop a stock system bus.
mkdir -p "$src/debian/zelk-ac"
cp "$here"/dropins/*.conf "$src/debian/zelk-ac/"
cat >>"$src/debian/dbus-daemon.install" <<'EOF'
debian/zelk-ac/zelk-ac-system.conf usr/share/dbus-1/system.d
debian/zelk-ac/zelk-ac-session.conf usr/share/dbus-1/session.d
EOF
python3 - "$src/debian/control" "$library_version" <<'PY'
import re, sys
path, version = sys.argv[1:3]
text = open(path).read()
# The module is compiled against the library's header; the daemon loads
# the library at run time, which no shlibs dependency sees.
text = text.replace("Build-Depends:\n", "Build-Depends:\n libzelk-ac-dev (>= %s),\n" % version, 1)
stanza = re.search(r"\nPackage: dbus-daemon\n.*?\nDepends:\n", text, re.S)
text = text[:stanza.end()] + " libzelk-ac1 (>= %s),\n" % version + text[stanza.end():]
open(path, "w").write(text)
PY
# The changelog entry of the local version.
distribution=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Distribution)
{
    printf 'dbus (%s) %s; urgency=medium\n\n' "$local_version" "$distribution"
    printf '  * Add the zelk-ac access-control module:\n'
    for patch in "$here"/patches/*.patch; do
        printf '    - %s\n' "$(sed -n 's/^Subject: \[PATCH[^]]*\] //p' "$patch")"
    done
    printf '  * dbus-daemon: depend on libzelk-ac1; ship the zelk-ac drop-ins of the\n'
    printf '    system and session buses (audit mode).\n\n'
    printf ' -- zelk-ac developers <zelk-ac-devel@lists.zelk-ac.org>  %s\n\n' "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(date +%s)}")"
    cat "$src/debian/changelog"
} >"$src/debian/changelog.new"
mv "$src/debian/changelog.new" "$src/debian/changelog"

# The header of the library comes from this tree: the libzelk-ac-dev that
# the package build-depends on need not be installed here.
unmet=$(cd "$src" && { dpkg-checkbuilddeps -P noudeb,noinsttest 2>&1 || true; } |
    sed -n 's/.*Unmet build dependencies: //p')
unmet=$(sed -E 's/libzelk-ac-dev( \([^)]*\))?//' <<<"$unmet" | xargs)
if [ -n "$unmet" ]; then
    echo "build-deb.sh: unmet build dependencies: $unmet (scripts/install-deps.sh installs them)" >&2
    exit 1
fi
profiles=noudeb,noinsttest
options="parallel=$(nproc) nocheck"
if [ "$full" = 1 ]; then
    profiles=noudeb
    options="parallel=$(nproc)"
fi
echo "build-deb.sh: building dbus $local_version (profiles $profiles, options $options)" >&2
(cd "$src" && DEB_BUILD_OPTIONS=$options \
    DEB_CPPFLAGS_MAINT_APPEND="-I$repo/include -DZELK_AC_HOST_VERSION_TOKENS=$local_version" \
    nice dpkg-buildpackage -b -d -us -uc -P"$profiles" >"$out/build.log" 2>&1) || {
    tail -n 60 "$out/build.log" >&2
    echo "build-deb.sh: the package build failed ($out/build.log)" >&2
    exit 1
}
rm -rf "$src"
touch "$out/.complete"
echo "$out"
