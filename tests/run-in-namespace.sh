#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a command in a private mount namespace where the three configuration
# roots and /tmp are fresh, empty tmpfs mounts, so a test can write
# configuration under the fixed roots and bind the daemon socket in /tmp
# without touching the host.
#
#   run-in-namespace.sh COMMAND [ARG...]
#
# The trees the command needs stay reachable at their paths when they lie
# under /tmp: the working directory (relative arguments), the program's own
# folder, the CMake build tree and the git work tree that hold it (so that a
# benchmark finds the daemon built beside it), and the directories named in
# ZELK_NS_KEEP, a colon-separated list. They are
# bound back into the fresh /tmp at the same path; /tmp itself never is.
# With ZELK_NS_PID=1 the command also runs in a new PID namespace with its
# own /proc: PID 1 is then a shell of this script inside the private mount
# namespace (it waits for the command and reaps orphans), so what the
# identity daemon takes for the host's view through /proc/1/root is the
# test's view, private /tmp included.
# Needs root; without it the script exits 77, which the test runner counts as
# a skipped test.
set -euo pipefail

readonly config_roots=(/usr/share/qel /etc/qel /var/lib/qel)

if [ "${ZELK_IN_TEST_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "run-in-namespace.sh: needs root for a private mount namespace; test skipped" >&2
        exit 77
    fi
    if [ $# -eq 0 ]; then
        echo "usage: run-in-namespace.sh COMMAND [ARG...]" >&2
        exit 2
    fi
    # The mount points must exist before anything can be mounted on them.
    mkdir -p "${config_roots[@]}"
    if [ "${ZELK_NS_PID:-}" = 1 ]; then
        ZELK_IN_TEST_NAMESPACE=1 exec unshare --mount --propagation private --pid --fork \
            --kill-child --mount-proc "$0" "$@"
    fi
    ZELK_IN_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

for root in "${config_roots[@]}"; do
    mount -t tmpfs -o mode=0755 zelk-test "$root"
done

# Prints dir and every folder above it that is the top of a CMake build tree
# or of a git work tree.
enclosing_trees() {
    local dir=$1
    echo "$dir"
    while [ "$dir" != / ] && [ -n "$dir" ]; do
        if [ -e "$dir/CMakeCache.txt" ] || [ -e "$dir/.git" ]; then echo "$dir"; fi
        dir=$(dirname "$dir")
    done
}

# Open each kept tree under /tmp before /tmp is covered, then bind it back
# through its descriptor (not its path, which will name the new /tmp by then).
keep_paths=()
keep_fds=()
IFS=: read -r -a requested <<<"${ZELK_NS_KEEP:-}"
program_dir=$(dirname "$(readlink -f "$1" 2>/dev/null || echo "$1")")
mapfile -t -O "${#requested[@]}" requested < <(pwd -P; enclosing_trees "$program_dir")
mapfile -t candidates < <(for p in "${requested[@]}"; do [ -n "$p" ] && readlink -m "$p"; done | sort -u)
for path in "${candidates[@]+"${candidates[@]}"}"; do
    case "$path" in /tmp/*) ;; *) continue ;; esac
    covered=0
    for kept in "${keep_paths[@]+"${keep_paths[@]}"}"; do
        case "$path/" in "$kept"/*) covered=1 ;; esac
    done
    [ "$covered" = 1 ] && continue
    [ -d "$path" ] || continue
    exec {fd}<"$path"
    keep_paths+=("$path")
    keep_fds+=("$fd")
done

mount -t tmpfs -o mode=1777 zelk-test /tmp
for i in "${!keep_paths[@]}"; do
    mkdir -p "${keep_paths[$i]}"
    mount --no-canonicalize --bind "/proc/self/fd/${keep_fds[$i]}" "${keep_paths[$i]}"
    eval "exec ${keep_fds[$i]}<&-"
done

unset ZELK_IN_TEST_NAMESPACE
if [ "$$" != 1 ]; then exec "$@"; fi
# PID 1 of the namespace: the command runs as its child, so that it keeps the
# usual signal handling, and the shell reaps what gets orphaned meanwhile.
status=0
"$@" &
wait "$!" || status=$?
exit "$status"
