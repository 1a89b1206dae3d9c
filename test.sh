#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds and runs every test stage; CI runs exactly this.
#
#   ./test.sh [normal] [dbus] [broker] [sanitize] [fuzz] [package]     (default: all six)
#
#   normal    tests of the regular build (build/)
#   dbus      the stock D-Bus daemon of this Debian release built with the
#             patches of integration/dbus-daemon (build-dbus/): its own test
#             suite with the zelk-ac module absent and in enforce mode, and
#             the end-to-end test with real clients and services
#   broker    dbus-broker v37 built with the patches of integration/dbus-broker
#             (build-broker/): its own test suite with the zelk-ac module
#             absent and enforcing, and the same end-to-end test;
#             ZELK_BROKER_SOURCES names a folder of git bundles to build from
#             instead of the upstream repositories
#   sanitize  the same tests built with AddressSanitizer and
#             UndefinedBehaviorSanitizer (build-sanitize/), and the
#             end-to-end test on the patched daemon and the patched broker
#             built with them too
#   fuzz      the libFuzzer targets built with clang, each run briefly over its
#             seed corpus (build-fuzz/); ZELK_FUZZ_SECONDS sets the time per
#             target (default 20)
#   package   the Debian packages built from a copy of the tree, checked
#             with lintian, unpacked into a scratch root and used from there
#             (tests/package/package_test.sh); then Debian's dbus packages
#             built with our patches, installed with ours into a scratch
#             Debian root, and the system bus enforcing there
#             (tests/package/enforcing_bus_test.sh)
#
# Tests that need the fixed configuration roots run as root in a private
# mount namespace (tests/run-in-namespace.sh); without root they are skipped.
set -euo pipefail
cd "$(dirname "$0")"

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(normal dbus broker sanitize fuzz package)
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

run_tests() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DZELK_WERROR=ON "$@"
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

for stage in "${stages[@]}"; do
    echo "==== $stage"
    case "$stage" in
        normal) run_tests build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
        dbus)
            cmake -S . -B build -G Ninja -DZELK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
            cmake --build build --target zelk-ac zelk-ac-tool zelk-pidinfod bus_test_service
            integration/dbus-daemon/test.sh build ;;
        broker)
            cmake -S . -B build -G Ninja -DZELK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
            cmake --build build --target zelk-ac zelk-pidinfod bus_test_service
            integration/dbus-broker/test.sh build ;;
        sanitize)
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
                run_tests build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON
            integration/dbus-daemon/test.sh build-sanitize --sanitize
            integration/dbus-broker/test.sh build-sanitize --sanitize ;;
        fuzz)
            CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DZELK_FUZZ=ON
            cmake --build build-fuzz
            fuzz/run-smoke.sh build-fuzz "${ZELK_FUZZ_SECONDS:-20}" ;;
        package)
            # Debian's full build of the dbus packages, its tests included,
            # whenever the patch series is not the one last built that way.
            series=$(cat integration/dbus-daemon/patches/*.patch | sha256sum | cut -c1-64)
            if [ "$series" != "$(cat integration/dbus-daemon/debian-full-build.sha 2>/dev/null)" ]; then
                echo "the patch series changed since its last full Debian build: running it"
                integration/dbus-daemon/build-deb.sh --full
                echo "full build passed; record it: echo $series >integration/dbus-daemon/debian-full-build.sha"
            fi
            tests/package/package_test.sh build-package
            tests/package/enforcing_bus_test.sh build-package ;;
        *) echo "test.sh: unknown stage '$stage' (normal, dbus, broker, sanitize, fuzz, package)" >&2; exit 2 ;;
    esac
done
echo "==== all stages passed: ${stages[*]}"
