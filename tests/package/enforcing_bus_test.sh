#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The enforcing bus as a distribution ships it: Debian's dbus packages built
# with our patches (integration/dbus-daemon/build-deb.sh) and our own
# packages, installed into a scratch Debian root made with mmdebstrap from
# the archive, and the system bus started there as Debian's unit starts it,
# with the real zelk-pidinfod of our package and a small system service.
#
#   tests/package/enforcing_bus_test.sh ZELK_DEB_DIR
#
# ZELK_DEB_DIR holds libzelk-ac1, libzelk-ac-dev and zelk-ac (from
# tests/package/package_test.sh). Needs root (chroot, namespaces) and the
# archive. Checks: the daemon links AppArmor, SELinux and audit as Debian's
# does; the packaged version sorts below a newer Debian one; the
# administrator's enforce file (read after the package's audit drop-in)
# makes the bus refuse a call the rules refuse, with the reason, while the
# granted program is served; audit mode delivers and logs; zelk-ac status
# tells enforce, audit or off and whether the rules are older than the
# files; the administrator's file survives a reinstall of the packages.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
zelk_debs=$(cd "$1" && pwd)
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
pass() { echo "ok   $*"; }

echo "== the dbus packages with our patches"
deb_dir=$("$repo/integration/dbus-daemon/build-deb.sh" | tail -n 1)
version=$(dpkg-deb -f "$deb_dir"/dbus-daemon_*.deb Version)
echo "dbus $version"
base=${version%+zelkac*}
newer=$(apt-cache policy dbus-daemon | sed -n 's/ *Candidate: //p')
if [ -n "$newer" ] && dpkg --compare-versions "$newer" gt "$base"; then
    dpkg --compare-versions "$version" lt "$newer" &&
        pass "$version sorts below $newer: installing it over that needs an explicit downgrade" ||
        fail "$version does not sort below $newer"
fi
depends=$(dpkg-deb -f "$deb_dir"/dbus-daemon_*.deb Depends)
grep -q 'libzelk-ac1 (>= ' <<<"$depends" && pass "dbus-daemon depends on libzelk-ac1" ||
    fail "dbus-daemon does not depend on libzelk-ac1: $depends"

echo "== lintian on the dbus packages"
lintian --fail-on error "$deb_dir"/*.changes ||
    fail "lintian reports errors on the dbus packages"

echo "== a scratch root from the archive"
work=$(mktemp -d)
root=$work/root
cleanup() {
    umount -R "$root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
debs=("$zelk_debs"/libzelk-ac1_*.deb "$zelk_debs"/zelk-ac_*.deb)
for package in dbus dbus-bin dbus-daemon dbus-session-bus-common dbus-system-bus-common libdbus-1-3; do
    debs+=("$(compgen -G "$deb_dir/${package}_*.deb" | head -n 1)")
done
mirror=$(apt-get indextargets --format '$(SITE)' 'Created-By: Packages' 2>/dev/null |
    grep -v security | head -n 1)
# Our packages go in from inside the root: apt outside it would hand dpkg
# paths the chroot cannot see.
mkdir -p "$work/debs"
cp "${debs[@]}" "$work/debs/"
mmdebstrap --variant=minbase --include=python3-dbus,python3-gi,passwd,util-linux,procps,apt \
    --customize-hook="mkdir -p \"\$1/tmp/debs\" && cp '$work'/debs/*.deb \"\$1/tmp/debs/\"" \
    --customize-hook='chroot "$1" sh -c "apt-get install -y /tmp/debs/*.deb && rm -r /tmp/debs"' \
    bookworm "$root" "deb ${mirror:-http://deb.debian.org/debian} bookworm main" \
    >"$work/mmdebstrap.log" 2>&1 || {
    tail -n 40 "$work/mmdebstrap.log" >&2
    echo "FAIL: mmdebstrap could not make the root" >&2
    exit 1
}
installed=$(chroot "$root" dpkg-query -W -f='${Version}' dbus-daemon)
[ "$installed" = "$version" ] && pass "the root runs dbus-daemon $installed" ||
    fail "the root has dbus-daemon $installed, not $version"

echo "== what the daemon links"
linked=$(chroot "$root" ldd /usr/bin/dbus-daemon)
for library in libapparmor libselinux libaudit libsystemd; do
    grep -q "$library" <<<"$linked" && pass "dbus-daemon links $library" ||
        fail "dbus-daemon does not link $library"
done
grep -q 'NEEDED.*libzelk-ac' <<<"$(readelf -d "$root/usr/bin/dbus-daemon")" &&
    fail "dbus-daemon links libzelk-ac at build time (it must load it with dlopen)"

echo "== the scenario, on the system bus of the root"
cp "$(dirname "$0")/enforcing_bus_scenario.sh" "$root/scenario.sh"
mkdir -p "$root/proc"
unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" /bin/bash /scenario.sh || fail "the scenario on the system bus failed"

echo "== the administrator's file survives a reinstall"
chroot "$root" test -f /etc/dbus-1/system.d/zelk-ac-enforce.conf || fail "no enforce file before"
for deb in "${debs[@]}"; do cp "$deb" "$root/tmp/"; done
chroot "$root" sh -c 'dpkg -i /tmp/*.deb' >"$work/reinstall.log" 2>&1 ||
    { tail -n 20 "$work/reinstall.log" >&2; fail "reinstalling the packages failed"; }
grep -q 'mode="enforce"' "$root/etc/dbus-1/system.d/zelk-ac-enforce.conf" &&
    pass "the enforce file is untouched by a reinstall" || fail "the enforce file changed"

[ "$failed" = 0 ] && echo "enforcing bus: all checks passed"
exit "$failed"
