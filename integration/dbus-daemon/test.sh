#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the patched D-Bus daemon and runs its tests: the daemon's own test
# suite with the zelk-ac module absent and in enforce mode, and the
# end-to-end tests with the real identity daemon, services and clients
# (the second learns a policy from the daemon's audit log).
#
#   integration/dbus-daemon/test.sh BUILD_DIR [--sanitize]
#
# BUILD_DIR is a CMake build of this repository with the targets zelk-ac,
# zelk-ac-tool, zelk-pidinfod and bus_test_service built. With --sanitize,
# the daemon is built with AddressSanitizer and UndefinedBehaviorSanitizer and only the
# end-to-end test runs, against BUILD_DIR (a sanitizer build of the library).
# Both tests need root (a private mount namespace); without it they are
# skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
variant=${2:-}

daemon=$("$here/build.sh" $variant | tail -n 1)
tree=$(dirname "$(dirname "$(dirname "$(dirname "$daemon")")")")
echo "patched daemon: $daemon"

if [ "$(id -u)" != 0 ]; then
    echo "integration/dbus-daemon/test.sh: needs root for the test namespace; tests skipped" >&2
    exit 0
fi

export ZELK_NS_KEEP=$repo:$build:$tree
if [ "$variant" = --sanitize ]; then
    # The library's thread-local storage in a dlopen'd object trips the leak
    # checker's own interception of it at exit; leaks are still reported.
    export ASAN_OPTIONS=intercept_tls_get_addr=0:detect_leaks=1
    export UBSAN_OPTIONS=print_stacktrace=1
else
    "$repo/tests/run-in-namespace.sh" "$here/run-upstream-tests.sh" "$tree" "$build" absent enforce
fi
# The end-to-end test runs in a PID namespace of its own too, so that the
# identity daemon's view of files (PID 1's) is the test's private /tmp.
ZELK_NS_PID=1 "$repo/tests/run-in-namespace.sh" /usr/bin/python3 \
    "$repo/integration/tests/e2e_test.py" dbus-daemon \
    "$daemon" "$build" "$build/tools/pidinfod/zelk-pidinfod" \
    "$build/tests/tools/bus_test_service"
# From audit to policy: zelk-ac learn on the audit log of the same daemon.
ZELK_NS_PID=1 "$repo/tests/run-in-namespace.sh" /usr/bin/python3 "$repo/integration/tests/learn_e2e_test.py" \
    "$daemon" "$build" "$build/tools/pidinfod/zelk-pidinfod" \
    "$build/tests/tools/bus_test_service" "$build/tools/zelk-ac/zelk-ac"
