#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages from a copy of the tree, runs lintian on them,
# unpacks them into a scratch root and uses them from there: the admin tool
# on the shipped example, the daemon's help, and a C program built against
# the development package through its pkg-config file.
#
#   tests/package/package_test.sh [KEEP_DIR]
#
# With KEEP_DIR, the packages are copied there once they pass (for the
# test of the enforcing bus, tests/package/enforcing_bus_test.sh).
#
# Needs dpkg-dev, debhelper, fakeroot and lintian (scripts/install-deps.sh).
# Exported CMAKE_C_COMPILER_LAUNCHER/CMAKE_CXX_COMPILER_LAUNCHER (ccache)
# reach the package build.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*" >&2
    failed=1
}

echo "== copy of the tree"
mkdir "$work/zelk-ac"
tar -C "$source_dir" --exclude-vcs --exclude='./build*' --exclude='./debian/.debhelper' \
    --exclude='./obj-*' -cf - . | tar -C "$work/zelk-ac" -xf -

echo "== dpkg-buildpackage -b -us -uc"
(cd "$work/zelk-ac" &&
    DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log" >&2; echo "FAIL: the package build failed" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for package in libzelk-ac1 libzelk-ac-dev zelk-ac; do
    [ -f "$work/${package}_${version}_${arch}.deb" ] || fail "${package} was not built"
done
[ "$failed" = 0 ] || exit 1

echo "== lintian"
# Tags of every severity are listed; only errors fail the stage.
lintian --fail-on error --display-info --pedantic \
    "$work/zelk-ac_${version}_${arch}.changes" || fail "lintian reports errors"

echo "== package contents"
deb() { echo "$work/${1}_${version}_${arch}.deb"; }
contents=$(dpkg-deb -c "$(deb zelk-ac)")
for dir in etc/qel/zelk usr/share/qel/zelk; do
    for type in entity.d mode.d policy.d; do
        grep -qE "^d.* \./$dir/$type/\$" <<<"$contents" || fail "zelk-ac lacks /$dir/$type"
    done
done
for deb_file in "$work"/*.deb; do
    control_files=$(dpkg-deb --ctrl-tarfile "$deb_file" | tar -t)
    if grep -qx './conffiles' <<<"$control_files"; then
        fail "$(basename "$deb_file") ships conffiles an administrator would have to merge"
    fi
    files_in_etc=$(dpkg-deb -c "$deb_file" | awk '$1 !~ /^d/ && $6 ~ /^\.\/etc\//')
    [ -z "$files_in_etc" ] || fail "$(basename "$deb_file") ships files in /etc: $files_in_etc"
done

root=$work/root
for deb_file in "$work"/*.deb; do
    dpkg -x "$deb_file" "$root"
done
library=$root/usr/lib/$multiarch/libzelk-ac.so.1
[ -f "$library" ] || fail "libzelk-ac.so.1 is not in /usr/lib/$multiarch"
sections=$(readelf -S "$library")
if grep -q '\.debug_info' <<<"$sections"; then fail "the library is not stripped"; fi
dynamic=$(readelf -d "$library")
grep -q 'Library soname: \[libzelk-ac.so.1\]' <<<"$dynamic" || fail "wrong soname"
[ -L "$root/usr/lib/$multiarch/libzelk-ac.so" ] || fail "the link libzelk-ac.so is missing"
for page in man1/zelk-ac.1 man5/zelk-ac.conf.5 man8/zelk-pidinfod.8 man3/libzelk-ac.3 \
    man7/zelk-ac-enforce.7; do
    [ -f "$root/usr/share/man/$page.gz" ] || fail "manual page $page is missing"
done
grep -qE '^ExecStart=/usr/sbin/zelk-pidinfod( |$)' "$root/lib/systemd/system/zelk-pidinfod.service" ||
    fail "the service does not start /usr/sbin/zelk-pidinfod"

echo "== the packaged tool on the packaged example"
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
tool=$root/usr/bin/zelk-ac
example=$root/usr/share/doc/zelk-ac/examples/desktop
"$root/usr/sbin/zelk-pidinfod" --help >/dev/null || fail "zelk-pidinfod --help"
"$tool" lint --root "$example" || fail "lint finds errors in the example"
rules=$("$tool" rules --root "$example" --bus session) || fail "rules fails on the example"
grep -q 'destination=org.qel.DesktopSettings' <<<"$rules" || fail "rules does not list the example's rule"
call=(--destination org.qel.DesktopSettings --path /org/qel/DesktopSettings
      --interface org.qel.DesktopSettings --member SetWallpaper)
"$tool" check --root "$example" --bus session --exe /usr/bin/qel-settings "${call[@]}" >/dev/null ||
    fail "check: the settings tool should be allowed"
status=0
"$tool" check --root "$example" --bus session --exe /app/bin/notes --app-id org.qel.Notes \
    "${call[@]}" >/dev/null || status=$?
[ "$status" = 1 ] || fail "check: the notes application should be denied (1), got $status"

echo "== a C program against the development package"
pc_dir=$root/usr/lib/$multiarch/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer" \
    "$source_dir/tests/install/consumer/consumer.c" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs zelk-ac) || fail "consumer does not build"
[ ! -x "$work/consumer" ] || "$work/consumer" || fail "consumer does not run"

if [ "$failed" = 0 ]; then
    echo "packages: all checks passed"
    if [ -n "${1:-}" ]; then
        mkdir -p "$1"
        rm -f "$1"/*.deb
        cp "$work"/*.deb "$1"/
    fi
fi
exit "$failed"
