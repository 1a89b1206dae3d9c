#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the D-Bus daemon's own test suite (its modular tests, test/) on a
# patched build tree, in one or both settings of the zelk-ac module:
#
#   run-upstream-tests.sh TREE LIBRARY_DIR [absent] [enforce]
#
#   absent   the test configurations as they ship: no <zelk-ac> element
#   enforce  <zelk-ac mode="enforce"/> added to every valid test
#            configuration; libzelk-ac.so.1 is found in LIBRARY_DIR and reads
#            an empty configuration (the roots of the private namespace of
#            tests/run-in-namespace.sh, which this script must run in)
#
# TREE is the directory build.sh built in (the parent of build/ and src/).
# ZELK_DBUS_JOBS sets the parallel test jobs (default 2).
set -euo pipefail

tree=$(cd "$1" && pwd)
library_dir=$(cd "$2" && pwd)
shift 2
settings=("$@")
[ ${#settings[@]} -eq 0 ] && settings=(absent enforce)
jobs=${ZELK_DBUS_JOBS:-2}
# The test configurations: make copies (and fills in) those of the source
# tree into the build tree before every run; configure made a few more there.
data_dirs=("$tree/src/test/data" "$tree/build/test/data")
logs=$tree/build/test

if [ -n "$(ls -A /usr/share/qel/zelk /etc/qel/zelk /var/lib/qel/zelk 2>/dev/null)" ]; then
    echo "run-upstream-tests.sh: the configuration roots are not empty;" \
         "run in the test namespace (tests/run-in-namespace.sh)" >&2
    exit 1
fi

restore() {
    for data in "${data_dirs[@]}"; do
        if [ -d "$data.shipped" ]; then
            rm -rf "$data"
            mv "$data.shipped" "$data"
        fi
    done
}
trap restore EXIT

for setting in "${settings[@]}"; do
    echo "==== the daemon's test suite, zelk-ac $setting"
    case "$setting" in
        absent) ;;
        enforce)
            for data in "${data_dirs[@]}"; do
                cp -a "$data" "$data.shipped"
                for conf in "$data"/valid-config-files*/*.conf "$data"/valid-config-files*/*.conf.in; do
                    [ -f "$conf" ] || continue
                    sed -i 's|</busconfig>|  <zelk-ac mode="enforce"/>\n</busconfig>|' "$conf"
                done
            done ;;
        *) echo "run-upstream-tests.sh: unknown setting '$setting'" >&2; exit 2 ;;
    esac
    status=0
    rm -f "$logs"/*.log
    LD_LIBRARY_PATH=$library_dir nice make -C "$tree/build/test" -j"$jobs" check || status=$?
    # How many test programs ran a daemon with the module enforcing.
    echo "test logs of daemons with zelk-ac enforcing:" \
        "$(grep -l "zelk-ac access control in enforce mode" "$logs"/*.log | wc -l)"
    # The harness's summary, and the log of every test that did not pass.
    cat "$tree/build/test/test-suite.log" 2>/dev/null | sed -n '1,/^\.\. contents::/p'
    restore
    [ "$status" = 0 ] || { echo "run-upstream-tests.sh: failed with zelk-ac $setting" >&2; exit 1; }
done
