#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The daemon's service unit: systemd-analyze rates it OK or better, and the
# daemon does its job under the unit's restrictions, applied by hand since
# systemd does not run the tests:
#   CapabilityBoundingSet  setpriv --bounding-set (root then holds exactly it)
#   NoNewPrivileges        setpriv --no-new-privs
#   ProtectSystem=strict   every mount read-only but /proc, /sys, /dev and
#   + ReadWritePaths=/tmp  /tmp, in a mount namespace of its own
#   ProtectHome            empty read-only tmpfs over /home, /root, /run/user
#   ProtectKernelTunables  /proc/sys read-only
#   PrivateNetwork         a network namespace of its own
#   UMask                  umask
# The system-call filter is a seccomp filter that only systemd installs: the
# test traces the daemon at work with strace instead and checks that every
# system call it makes passes the unit's SystemCallFilter lines (expanded by
# systemd-analyze syscall-filter). RestrictAddressFamilies is not applied.
# Under the restrictions the daemon must name another user's process and
# root's (through /proc/1/root, the host's view: the test runs with
# ZELK_NS_PID=1, so PID 1 shares its private /tmp), and find the socket that
# another user's process asks on among its descriptors (/proc/PID/fd).
# A run with an empty bounding set shows that the one kept capability is
# needed: without it the daemon cannot name other processes' executables.
#
# Runs as root inside tests/run-in-namespace.sh (private /tmp):
#   hardened_unit_test.sh SERVICE_UNIT DAEMON PID_QUERY
set -euo pipefail

if [ "${1:-}" = --confined ]; then
    # Inside the daemon's own mount and network namespaces.
    umask_value=$2 bounding=$3 daemon=$4
    while read -r _ _ _ _ point _; do
        case "$point" in /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /tmp | /tmp/*) continue ;; esac
        mount -o remount,bind,ro "$point" 2>/dev/null || true
    done </proc/self/mountinfo
    if touch /var/.zelk-write-probe 2>/dev/null || touch /usr/.zelk-write-probe 2>/dev/null; then
        echo "hardened_unit_test: the system did not become read-only" >&2
        exit 3
    fi
    for home in /home /root /run/user; do
        [ -d "$home" ] && mount -t tmpfs -o ro,mode=0755 zelk-protect-home "$home"
    done
    mount --bind /proc/sys /proc/sys
    mount -o remount,bind,ro /proc/sys
    umask "$umask_value"
    exec setpriv --bounding-set "$bounding" --inh-caps -all --no-new-privs -- \
        "$daemon" --log-stderr
fi

unit=$1
daemon=$2
query=$3
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

echo "== systemd-analyze security"
if command -v systemd-analyze >/dev/null; then
    report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
    overall=$(grep 'Overall exposure level' <<<"$report" || true)
    echo "${overall:-$report}"
    grep -qE ' (PERFECT|SAFE|OK) ' <<<"$overall" || fail "the unit is not rated OK or better"
else
    echo "systemd-analyze is not installed: the rating is not checked"
fi

echo "== the restrictions applied by hand are the unit's"
for line in NoNewPrivileges=yes ProtectSystem=strict ReadWritePaths=/tmp ProtectHome=yes \
    ProtectKernelTunables=yes PrivateNetwork=yes; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line, which this test applies"
done
if grep -qE '^(PrivateTmp=yes|ProtectProc=invisible|ProtectProc=noaccess)' "$unit"; then
    fail "the unit hides /tmp or other processes from the daemon"
fi
capabilities=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tail -n 1)
umask_value=$(sed -n 's/^UMask=//p' "$unit" | tail -n 1)
[ -n "$capabilities" ] || fail "the unit sets no CapabilityBoundingSet"
bounding=-all
expected_mask=0
declare -A cap_bit=([dac_override]=1 [dac_read_search]=2 [fowner]=3 [kill]=5 [sys_ptrace]=19
                    [sys_admin]=21)
for cap in $capabilities; do
    name=${cap,,}
    name=${name#cap_}
    bounding+=",+$name"
    [ -n "${cap_bit[$name]:-}" ] || { fail "unknown capability $cap in the test's table"; continue; }
    expected_mask=$((expected_mask | (1 << cap_bit[$name])))
done
[ "$failed" = 0 ] || exit 1

scratch=$(mktemp -d /tmp/hardened.XXXXXX)
chmod 0755 "$scratch"
# The daemon's copy lies in /tmp, which stays reachable; the build tree may
# lie below a home folder, which the daemon does not see.
install -m 0755 "$daemon" "$scratch/zelk-pidinfod"
install -m 0755 "$(command -v sleep)" "$scratch/target"
install -m 0755 "$query" "$scratch/pid_query"
setpriv --reuid=65534 --regid=65534 --clear-groups "$scratch/target" 300 &
other_user_pid=$!
sleep 300 &
root_pid=$!
daemon_pid=
cleanup() {
    [ -z "$daemon_pid" ] || kill "$daemon_pid" 2>/dev/null || true
    kill "$other_user_pid" "$root_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# Starts the daemon confined with the given bounding set; waits for its socket.
start_confined() {
    unshare --mount --net --propagation private -- \
        "$0" --confined "${umask_value:-0022}" "$1" "$scratch/zelk-pidinfod" \
        2>>"$scratch/daemon.log" &
    daemon_pid=$!
    for _ in $(seq 100); do
        [ -S /tmp/.zelk.dom ] && return 0
        kill -0 "$daemon_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$scratch/daemon.log" >&2
    fail "the confined daemon did not start"
    exit 1
}

# A connection request of another user's process about itself.
own_connection() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$scratch/pid_query" --own-connection
}

stop_confined() {
    kill -TERM "$daemon_pid"
    local status=0
    wait "$daemon_pid" || status=$?
    daemon_pid=
    [ "$status" = 0 ] || fail "the daemon exited with status $status on SIGTERM"
    [ ! -e /tmp/.zelk.dom ] || fail "the daemon left its socket behind"
}

# The system calls of a group, nested groups expanded.
expand_group() {
    systemd-analyze syscall-filter --no-pager "$1" | sed -e '1d' -e 's/#.*//' |
        while read -r entry; do
            case "$entry" in
                '') ;;
                @*) expand_group "$entry" ;;
                *) echo "$entry" ;;
            esac
        done
}

# The system calls the unit's SystemCallFilter lines allow, one per line.
allowed_system_calls() {
    local line entry allowed=() denied=()
    while read -r line; do
        if [ "${line:0:1}" = "~" ]; then
            for entry in ${line:1}; do denied+=("$entry"); done
        else
            for entry in $line; do allowed+=("$entry"); done
        fi
    done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
    comm -23 <(for entry in "${allowed[@]}"; do expand_group "$entry"; done | sort -u) \
             <(for entry in "${denied[@]+"${denied[@]}"}"; do expand_group "$entry"; done | sort -u)
}

echo "== the system calls of the daemon at work pass SystemCallFilter"
if [ "${ZELK_SANITIZED:-0}" = 1 ]; then
    echo "a sanitizer build: the system-call filter is checked in the regular build only"
elif command -v strace >/dev/null && command -v systemd-analyze >/dev/null &&
    grep -q '^SystemCallFilter=' "$unit"; then
    strace -f -qq -o "$scratch/trace" "$scratch/zelk-pidinfod" --log-stderr \
        2>>"$scratch/daemon.log" &
    daemon_pid=$!
    for _ in $(seq 100); do [ -S /tmp/.zelk.dom ] && break; sleep 0.1; done
    "$query" "$other_user_pid" "$root_pid" 424242 >/dev/null || fail "the traced daemon did not answer"
    own_connection >/dev/null || fail "the traced daemon did not answer a connection request"
    # SIGTERM goes to the daemon, strace's child; strace ends with it.
    kill -TERM $(cat "/proc/$daemon_pid/task/$daemon_pid/children")
    wait "$daemon_pid" || fail "the traced daemon did not stop cleanly"
    daemon_pid=
    used=$(sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$scratch/trace" | sort -u)
    [ -n "$used" ] || fail "strace recorded no system call"
    filtered=$(comm -23 <(echo "$used") <(allowed_system_calls))
    [ -z "$filtered" ] || fail "SystemCallFilter refuses system calls the daemon makes:" $filtered
else
    echo "strace or systemd-analyze is not installed: the system-call filter is not checked"
fi

echo "== confined with CapabilityBoundingSet=$capabilities"
start_confined "$bounding"
status_text=$(cat "/proc/$daemon_pid/status")
effective=$(awk '/^CapEff:/ {print $2}' <<<"$status_text")
[ $((16#$effective)) = "$expected_mask" ] ||
    fail "the daemon holds capabilities $effective, expected $(printf '%016x' "$expected_mask")"
grep -qE '^NoNewPrivs:[[:space:]]+1' <<<"$status_text" || fail "no_new_privs is not set"
[ "$(readlink "/proc/$daemon_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] ||
    fail "the daemon shares the network namespace"
mode=$(stat -c %a /tmp/.zelk.dom)
[ "$mode" = 666 ] || fail "the socket has mode $mode under UMask=$umask_value, expected 666"
answers=$("$query" "$other_user_pid" "$root_pid") || fail "the library got no answer"
mapfile -t lines <<<"$answers"
[ "${lines[0]:-}" = "$scratch/target" ] ||
    fail "another user's process: exe '${lines[0]:-}', expected '$scratch/target'"
[ "${lines[2]:-}" = "$(readlink -f "$(command -v sleep)")" ] ||
    fail "root's process: exe '${lines[2]:-}', expected $(readlink -f "$(command -v sleep)")"
answers=$(own_connection) || fail "the connection request got no answer"
mapfile -t lines <<<"$answers"
[ "${lines[0]:-}" = 0 ] && [ "${lines[1]:-}" = "$scratch/pid_query" ] ||
    fail "another user's connection: status '${lines[0]:-}', exe '${lines[1]:-}'"
stop_confined

echo "== confined without any capability (control)"
start_confined -all
answers=$("$query" "$other_user_pid" "$root_pid") || fail "the library got no answer"
mapfile -t lines <<<"$answers"
[ -z "${lines[0]:-}" ] && [ -z "${lines[2]:-}" ] ||
    fail "without CAP_SYS_PTRACE the daemon still named executables: the control proves nothing"
answers=$(own_connection) || fail "the connection request got no answer"
mapfile -t lines <<<"$answers"
[ "${lines[0]:-}" != 0 ] && [ -z "${lines[1]:-}" ] ||
    fail "without CAP_SYS_PTRACE another user's connection was still identified"
stop_confined

[ "$failed" = 0 ] && echo "hardened unit: all checks passed"
exit "$failed"
