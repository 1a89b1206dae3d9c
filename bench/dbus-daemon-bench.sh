#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures the patched D-Bus daemon against the stock one (the same Debian
# source built without our patches, with the same flags: build.sh --stock)
# in one run, and prints a table of ratios with their targets:
#
#  - calls a rule selects and the library allows, the caller identified
#    through zelk-pidinfod when it connected: p50 and p99 latency of one
#    client and of four concurrent clients, pipelined throughput (64 calls
#    in flight on one connection), the daemon's CPU time per call; calls no
#    rule selects with 1,000 other rules installed (throughput, CPU);
#  - another client's unchecked calls while one user keeps connecting with a
#    checked call on each connection and zelk-pidinfod is stopped (SIGSTOP),
#    each time on a fresh bus, and that bus's CPU time without calls once
#    zelk-pidinfod is continued;
#  - another user's unchecked calls while one user floods the bus with calls
#    the rules deny, as fast as it can (the stock daemons deliver them), and
#    against "stock-deny", the stock daemon refusing the same calls by its
#    own policy.
#
# A second stock daemon ("stock2") runs beside the first, measured the same
# way: stock2/stock is the spread of two identical daemons, the noise of
# every ratio. "absent" is the patched build without the <zelk-ac> element.
# Each figure is the median of its repetitions, run in random order among
# the daemons.
#
#   bench/dbus-daemon-bench.sh [BUILD_DIR] [--quick] [--seed N] [--phases LIST]
#   bench/dbus-daemon-bench.sh --report FILE     (the table of an earlier run)
#
# BUILD_DIR (default: build) must have the target dbus_daemon_bench built
# (cmake --build build --target dbus_daemon_bench); the raw values go to
# BUILD_DIR/dbus_daemon_bench.json. The options go to the program (see
# bench/dbus_daemon_bench.cpp). Needs root: the benchmark runs in the tests'
# private mount and PID namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --report ]; then
    result=$2
else
    build=build
    if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
        build=$1
        shift
    fi
    build=$(cd "$build" && pwd)
    [ -x "$build/bench/dbus_daemon_bench" ] || {
        echo "dbus-daemon-bench.sh: build the target dbus_daemon_bench in $build first" >&2
        exit 1
    }
    patched=$(integration/dbus-daemon/build.sh | tail -n 1)
    stock=$(integration/dbus-daemon/build.sh --stock | tail -n 1)
    # Outside /tmp, which the namespace covers.
    result=$build/dbus_daemon_bench.json
    ZELK_NS_PID=1 ZELK_PATCHED_DBUS_DAEMON=$patched ZELK_STOCK_DBUS_DAEMON=$stock \
        tests/run-in-namespace.sh "$build/bench/dbus_daemon_bench" --out "$result" "$@"
fi

/usr/bin/python3 - "$result" <<'PY'
import collections, json, math, statistics, sys

values = collections.defaultdict(list)
for line in open(sys.argv[1]):
    record = json.loads(line)
    if not math.isnan(record["value"]):
        values[(record["figure"], record["daemon"])].append(record["value"])

def med(figure, daemon="patched"):
    got = values.get((figure, daemon))
    return statistics.median(got) if got else None

def ratio(a, b):
    return a / b if a is not None and b else None

def show(x, form="%.3f"):
    return form % x if x is not None else "-"

def verdict(x, target):
    if x is None or target == "-":
        return ""
    op, limit = target.split()
    return "ok" if (x <= float(limit) if op == "<=" else x >= float(limit)) else "MISSED"

print("Seed %d; medians of the repetitions. Ratios are against \"stock\" in the same run;"
      % med("seed", "-"))
print("stock2/stock is the spread of two identical stock daemons.\n")

print("%-52s %9s %9s %9s %11s %11s  %-7s" % ("Figure", "patched/", "stock2/", "absent/",
                                              "stock", "patched", "target"))
print("%-52s %9s %9s %9s %11s %11s" % ("", "stock", "stock", "stock", "", ""))
ROWS = [
    ("Checked call p50 latency, one client (us)", "checked1.p50_us", "<= 1.05"),
    ("Checked call p99 latency, one client (us)", "checked1.p99_us", "<= 1.05"),
    ("Checked call p50 latency, four clients (us)", "checked4.p50_us", "<= 1.05"),
    ("Checked call p99 latency, four clients (us)", "checked4.p99_us", "<= 1.05"),
    ("Pipelined checked calls (calls/s)", "pipelined.calls_per_s", ">= 0.9"),
    ("Daemon CPU per checked call, one client (us)", "checked1.cpu_us", "<= 1.1"),
    ("Daemon CPU per checked call, pipelined (us)", "pipelined.cpu_us", "<= 1.1"),
    ("Daemon CPU per checked call, four clients (us)", "checked4.cpu_us", "-"),
    ("Unselected calls, 1,001 rules (calls/s)", "unselected.calls_per_s", ">= 0.95"),
    ("Daemon CPU per unselected call (us)", "unselected.cpu_us", "-"),
    ("pidinfod stopped: other client's p99 (us)", "stopped.p99_us", "<= 1.1"),
    ("pidinfod stopped: other client's p50 (us)", "stopped.p50_us", "-"),
    ("pidinfod stopped: new connections/s (load)", "stopped.connects_per_s", "-"),
    ("Denied flood: other user's p50 (us)", "flood.p50_us", "<= 1.2"),
    ("Denied flood: other user's p99 (us)", "flood.p99_us", "-"),
    ("Denied flood: the flood's calls/s", "flood.calls_per_s", "-"),
]
for label, figure, target in ROWS:
    stock = med(figure, "stock")
    r = ratio(med(figure), stock)
    print("%-52s %9s %9s %9s %11s %11s  %-7s %s" % (
        label, show(r), show(ratio(med(figure, "stock2"), stock)),
        show(ratio(med(figure, "absent"), stock)), show(stock, "%.1f"),
        show(med(figure), "%.1f"), target, verdict(r, target)))
share = med("stopped.denied_share")
if share is not None:
    print("  (pidinfod stopped: %.0f%% of the patched bus's new connections were refused as "
          "unidentified)" % (100 * share))

print("\nDenied flood against \"stock-deny\", the stock daemon refusing the same calls by its own"
      "\npolicy (it answers them itself too, as the patched daemon does):")
print("%-36s %11s %11s %9s %9s" % ("", "stock-deny", "patched", "patched/", "stock-deny/"))
print("%-36s %11s %11s %9s %9s" % ("", "", "", "stock-deny", "stock"))
for label, figure in (("other user's p50 (us)", "flood.p50_us"),
                      ("other user's p99 (us)", "flood.p99_us"),
                      ("the flood's calls/s", "flood.calls_per_s"),
                      ("daemon CPU ms per second", "flood.daemon_cpu_ms_per_s")):
    deny = med(figure, "stock-deny")
    print("%-36s %11s %11s %9s %9s" % (label, show(deny, "%.1f"), show(med(figure), "%.1f"),
                                         show(ratio(med(figure), deny)),
                                         show(ratio(deny, med(figure, "stock")))))

print("\nDaemon CPU time in ms per second (medians): a bus without calls should use none")
print("%-66s %7s %7s %7s %7s" % ("", "stock", "stock2", "absent", "patched"))
for label, figure in (
        ("without calls, after zelk-pidinfod was stopped and continued",
         "stopped.idle_after_ms_per_s"),
        ("without calls, the shared buses after the call figures", "calls.idle_after_ms_per_s"),
        ("during the denied flood", "flood.daemon_cpu_ms_per_s")):
    print("%-66s %7s %7s %7s %7s" % (label, *[show(med(figure, d), "%.1f")
                                            for d in ("stock", "stock2", "absent", "patched")]))

PY
