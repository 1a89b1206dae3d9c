#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs dbus-broker's own test suite (meson test: its unit tests and the
# tests that run the broker with a test controller) on a patched build tree,
# in one or both settings of the zelk-ac module:
#
#   run-upstream-tests.sh TREE LIBRARY_DIR [absent] [enforce]
#
#   absent   the test controller's policy as it ships: zelk-ac disabled
#   enforce  the test controller hands the broker zelk-ac in enforce mode
#            (DBUS_BROKER_TEST_ZELK_AC); libzelk-ac.so.1 is found in
#            LIBRARY_DIR and reads an empty configuration (the roots of the
#            private namespace of tests/run-in-namespace.sh, which this
#            script must run in)
#
# Left out: "D-Bus Socket Options" (test-sockopt), which fails on the stock
# tree as well on kernels that hand out pidfds of reaped processes (6.16 and
# later); it tests no code of the patches. TREE is the directory build.sh
# built in (the parent of build/ and src/).
set -euo pipefail

tree=$(cd "$1" && pwd)
library_dir=$(cd "$2" && pwd)
shift 2
settings=("$@")
[ ${#settings[@]} -eq 0 ] && settings=(absent enforce)
readonly left_out="D-Bus Socket Options"

if [ -n "$(ls -A /usr/share/qel/zelk /etc/qel/zelk /var/lib/qel/zelk 2>/dev/null)" ]; then
    echo "run-upstream-tests.sh: the configuration roots are not empty;" \
         "run in the test namespace (tests/run-in-namespace.sh)" >&2
    exit 1
fi

mapfile -t tests < <(meson test -C "$tree/build" --list 2>/dev/null |
    sed -n "s|^[^ ]* / ||p" | sort -u | grep -vxF "$left_out")
for setting in "${settings[@]}"; do
    echo "==== the broker's test suite, zelk-ac $setting (left out: $left_out)"
    case "$setting" in
        absent) unset DBUS_BROKER_TEST_ZELK_AC ;;
        enforce) export DBUS_BROKER_TEST_ZELK_AC=enforce ;;
        *) echo "run-upstream-tests.sh: unknown setting '$setting'" >&2; exit 2 ;;
    esac
    LD_LIBRARY_PATH=$library_dir meson test -C "$tree/build" --no-rebuild --print-errorlogs \
        "${tests[@]}" || { echo "run-upstream-tests.sh: failed with zelk-ac $setting" >&2; exit 1; }
done
