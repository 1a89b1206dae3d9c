#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The namespace runner keeps the trees around the program it runs reachable
# when they lie under /tmp, without ZELK_NS_KEEP: the CMake build tree (a
# benchmark in build/bench finds the daemon in build/tools), the whole git
# work tree, and the working directory; what lies outside them stays hidden.
#
#   keeps_build_tree_test.sh RUNNER
#
# Exits 77 (skipped) without root, like the runner.
set -euo pipefail
runner=$(readlink -f "$1")
unset ZELK_NS_KEEP

scratch=$(mktemp -d /tmp/zelk-keep-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# $1: the clone, $2: a file that must be reachable, $3: one that must not.
make_clone() {
    mkdir -p "$1/build/bench" "$1/build/tools/pidinfod" "$1/outside"
    echo daemon >"$1/build/tools/pidinfod/zelk-pidinfod"
    echo other >"$1/outside/file"
    cat >"$1/build/bench/probe" <<PROBE
#!/bin/bash
[ -f "$2" ] || { echo "not reachable: $2" >&2; exit 1; }
[ -z "$3" ] || [ ! -e "$3" ] || { echo "reachable, should be hidden: $3" >&2; exit 1; }
PROBE
    chmod +x "$1/build/bench/probe"
}

status=0
# A build tree in a clone without git metadata, run from elsewhere: the build
# tree is kept, the rest of the clone is not.
make_clone "$scratch/plain" "$scratch/plain/build/tools/pidinfod/zelk-pidinfod" \
    "$scratch/plain/outside/file"
touch "$scratch/plain/build/CMakeCache.txt"
(cd / && "$runner" "$scratch/plain/build/bench/probe") || status=$?
[ "$status" = 0 ] || { echo "plain clone: runner exited $status" >&2; exit "$status"; }

# A git work tree, run from elsewhere: all of it is kept.
make_clone "$scratch/git" "$scratch/git/outside/file" ""
mkdir "$scratch/git/.git"
(cd / && "$runner" "$scratch/git/build/bench/probe") || status=$?
[ "$status" = 0 ] || { echo "git clone: runner exited $status" >&2; exit "$status"; }

# Neither, run by a relative path from the clone: the working directory is
# kept, so relative paths keep working.
make_clone "$scratch/unpacked" "$scratch/unpacked/build/tools/pidinfod/zelk-pidinfod" ""
(cd "$scratch/unpacked" && "$runner" build/bench/probe) || status=$?
[ "$status" = 0 ] || { echo "unpacked tree: runner exited $status" >&2; exit "$status"; }
echo "kept: a plain clone's build tree, a git clone's work tree, the working directory"
