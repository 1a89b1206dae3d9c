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
#    own policy;
#  - the worst delay of a stream of unchecked calls while one reload of a
#    changed configuration runs, at 1,000, 10,000 and 65,535 rules (the
#    benchmark's two and generated services; the stock daemon's reload at
#    the same sizes, without rules, for reference), the buses and the
#    stream at nice -10 meanwhile; other clients' latency while one calls
#    ReloadConfig in a loop, at 5,000 and 65,535 rules, against the same bus
#    quiet;
#  - the patched daemon's resident memory (VmRSS, VmHWM) per rule kept after
#    its first build and at the peak of a reload, at 10,000 and 65,535
#    rules.
#
# A second stock daemon ("stock2") runs beside the first, measured the same
# way: stock2/stock is the spread of two identical daemons, the noise of
# every ratio. "absent" is the patched build without the <zelk-ac> element.
# Each figure is the median of its repetitions, run in random order among
# the daemons (fewer at 65,535 services). About 15 minutes.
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

print("\nOne reload of a changed configuration: worst delay of another client's stream of "
      "unchecked calls (ms);\nthe buses and the stream run at nice -10 meanwhile")
print("%-6s %8s %8s %8s %8s %8s %8s %9s %8s %8s %6s  %s" % (
    "rules", "patched", "(max)", "stock", "(max)", "stock2", "quiet", "in force", "worst at",
    "run queue", "steal", "target"))
for n in (1000, 10000, 65535):
    f = "reload%d" % n
    if med(f + ".worst_ms") is None:
        continue
    worst = med(f + ".worst_ms")
    target = "<= 10" if n == 65535 else "-"
    print("%-6d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.0f %8.0f %8.0f %6.0f  %-6s %s" % (
        n, worst, max(values[(f + ".worst_ms", "patched")]), med(f + ".worst_ms", "stock"),
        max(values[(f + ".worst_ms", "stock")]), med(f + ".worst_ms", "stock2"),
        med(f + ".quiet_worst_ms"), med(f + ".in_force_ms"), med(f + ".worst_at_ms"),
        med(f + ".run_queue_ms"), med(f + ".steal_ms"), target, verdict(worst, target)))
print("  (medians over the repetitions, max: the worst one; quiet: the patched bus's worst delay in\n"
      "   a window of the same length without a reload; in force: from ReloadConfig until the new\n"
      "   rules are in force; worst at: when the worst call started, from ReloadConfig; run queue:\n"
      "   how long the patched bus's main thread waited for a CPU in the window; steal: the\n"
      "   hypervisor's; all in ms)")

print("\nOne client calls ReloadConfig in a loop: other clients' latency against the same bus "
      "quiet (loaded/quiet)")
print("%-8s %-8s %9s %9s %9s %9s %12s %8s" % ("rules", "daemon", "unchk p50", "unchk p99",
                                            "chk p50", "chk p99", "reloads/s", "builds"))
for n in (5000, 65535):
    for daemon in ("patched", "stock", "stock2"):
        f = "loop%d" % n
        if med(f + ".quiet.unchecked_p50_us", daemon) is None:
            continue
        cells = [show(ratio(med("%s.loaded.%s" % (f, k), daemon),
                            med("%s.quiet.%s" % (f, k), daemon)))
                 for k in ("unchecked_p50_us", "unchecked_p99_us", "checked_p50_us",
                           "checked_p99_us")]
        print("%-8d %-8s %9s %9s %9s %9s %12s %8s" % (
            n, daemon, *cells, show(med(f + ".loaded.reloads_per_s", daemon), "%.0f"),
            show(sum(values[(f + ".loaded.builds", daemon)]), "%d")))
    f = "loop%d" % n
    if med(f + ".quiet.unchecked_p50_us") is not None:
        print("%-8s %-8s %9s %9s %9s %9s   (patched, quiet, us)" % (
            "", "", *[show(med("%s.quiet.%s" % (f, k)), "%.0f") for k in (
                "unchecked_p50_us", "unchecked_p99_us", "checked_p50_us", "checked_p99_us")]))

print("\nResident memory of the patched daemon (bytes per rule; VmRSS, VmHWM; base: the "
      "bench's rules only)")
base_rss, base_rules = med("mem.base.rss_kib"), med("mem.base.rules")
if base_rss is not None:
    print("  base: %d rules, VmRSS %.0f KiB" % (base_rules, base_rss))
    print("%-8s %6s %12s %7s %12s %7s %14s %14s" % (
        "phase", "rules", "kept", "target", "reload peak", "target", "after reload",
        "start peak"))
    for n in (10000, 65535):
        f = "mem%d" % n
        if med(f + ".rss_kib") is None:
            continue
        rules = med(f + ".rules") - base_rules
        per = lambda field: (med(f + "." + field) - base_rss) * 1024 / rules
        kept, peak = per("rss_kib"), per("reload_hwm_kib")
        print("%-8d %6d %12.0f %7s %12.0f %7s %14.0f %14.0f   %s / %s" % (
            n, med(f + ".rules"), kept, "1536", peak, "5120", per("after_reload_rss_kib"),
            per("start_hwm_kib"), verdict(kept, "<= 1536"), verdict(peak, "<= 5120")))
    print("  (per rule above the base; kept: VmRSS after the first build; reload peak: VmHWM\n"
          "   during one reload of a changed configuration; after reload: VmRSS once it is over;\n"
          "   start peak: VmHWM of the first build, at start)")
PY
