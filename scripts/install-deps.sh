#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages that building, testing, fuzzing and
# benchmarking need. Does nothing when all of them are present already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config binutils util-linux mount clang-format
    nlohmann-json3-dev libre2-dev libgtest-dev libbenchmark-dev
    clang libclang-rt-dev
    libcli11-dev libsystemd-dev dbus-daemon dbus-bin
    scdoc groff-base
    debhelper dpkg-dev fakeroot lintian
    systemd strace
    # The patched D-Bus daemon (integration/dbus-daemon): fetching its source,
    # building it with its own autotools build, its test suite, and the clients
    # of the end-to-end test.
    libexpat1-dev libglib2.0-dev libcap-ng-dev python3 python3-dbus
    python3-gi libglib2.0-bin
    # ... configured as Debian configures it (AppArmor, SELinux, audit), and
    # Debian's packages of it built with debian/rules, then installed into a
    # scratch root made from the archive (the package stage).
    libapparmor-dev libselinux1-dev libaudit-dev autoconf-archive automake dh-exec xml-core
    libnss-wrapper libx11-dev valgrind valgrind-if-available mmdebstrap
    # ... with their manual pages and documentation, as Debian ships them.
    doxygen ducktype xmlto xsltproc docbook-xml docbook-xsl yelp-tools
    # dbus-broker (integration/dbus-broker): fetching its source with git,
    # its meson build, and systemd-socket-activate for running its launcher
    # by hand.
    git meson
)

# apt-get source needs deb-src entries for the suites the machine's own deb
# entries name: the release's main suite, its updates and its security suite,
# so that the patched D-Bus daemon is built from the newest dbus source the
# archive offers. Adds the missing ones; returns 0 when it added any.
ensure_deb_src() {
    local list=/etc/apt/sources.list.d/zelk-deb-src.sources codename entry added=1
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    local wanted have
    wanted=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
        awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' | sort -u)
    have=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Sources' 2>/dev/null |
        sort -u)
    while read -r entry; do
        [ -n "$entry" ] || continue
        grep -qxF "$entry" <<<"$have" && continue
        set -- $entry
        echo "install-deps: adding deb-src $1 $2 main ($list)"
        # Stanzas are separated by an empty line.
        printf '\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$1" "$2" | "${as_root[@]+"${as_root[@]}"}" tee -a "$list" >/dev/null
        added=0
    done <<<"$wanted"
    return $added
}

as_root=()
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then
    as_root=(sudo)
fi
need_update=0
ensure_deb_src && need_update=1

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    [ "$need_update" = 1 ] && "${as_root[@]+"${as_root[@]}"}" apt-get update
    exit 0
fi

if [ "$(id -u)" != 0 ] && [ ${#as_root[@]} -eq 0 ]; then
    echo "install-deps: run as root or install sudo" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]+"${as_root[@]}"}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]+"${as_root[@]}"}" apt-get install -y --no-install-recommends "${missing[@]}"
