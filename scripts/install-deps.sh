#!/bin/bash
# Installs the Debian packages that building, testing, fuzzing and
# benchmarking need. Does nothing when all of them are present already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config binutils util-linux mount
    nlohmann-json3-dev libre2-dev libgtest-dev libbenchmark-dev
    clang libclang-rt-dev
    libcli11-dev libsystemd-dev dbus-daemon dbus-bin
    scdoc groff-base
    debhelper dpkg-dev fakeroot lintian
    systemd strace
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]+"${as_root[@]}"}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]+"${as_root[@]}"}" apt-get install -y --no-install-recommends "${missing[@]}"
