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
    # dbus-broker (integration/dbus-broker): fetching its source with git,
    # its meson build with the security modules a Debian build has, and
    # systemd-socket-activate for running its launcher by hand.
    git meson libapparmor-dev libselinux1-dev libaudit-dev
)

# apt-get source needs a deb-src entry for the archive that the machine's own
# deb entries name; the main suite (not only the security suite) is wanted,
# because the daemon's source is fetched at the version of the main suite.
ensure_deb_src() {
    local list=/etc/apt/sources.list.d/zelk-deb-src.sources
    [ -e "$list" ] && return 1
    apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources && return 1
    local codename uri
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    # The URI of the deb entry that serves the release's main suite.
    uri=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
        awk -v suite="$codename" '$2 == suite { print $1; exit }')
    [ -n "$uri" ] || return 1
    echo "install-deps: adding deb-src $uri $codename main ($list)"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" "$codename" | "${as_root[@]+"${as_root[@]}"}" tee "$list" >/dev/null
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
