#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures the patched D-Bus daemon against the stock one in one run and
# prints the ratios: throughput of calls that no rule selects (1,000 other
# rules installed), and p50/p99 latency of calls checked through
# zelk-pidinfod; also the daemon's CPU time per call. The baselines are the
# distribution's daemon ("stock") and the patched build without the element
# ("absent"). Each figure is the median of 12 repetitions run in random order.
#
#   bench/dbus-daemon-bench.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must have the target dbus_daemon_bench built
# (cmake --build build --target dbus_daemon_bench). Needs root: the benchmark
# runs in the tests' private namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
daemon=$(integration/dbus-daemon/build.sh | tail -n 1)
# Outside /tmp, which the namespace covers.
result=$build/dbus_daemon_bench.json

ZELK_PATCHED_DBUS_DAEMON=$daemon tests/run-in-namespace.sh "$build/bench/dbus_daemon_bench" \
    --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$result" --benchmark_out_format=json
/usr/bin/python3 - "$result" <<'PY'
import json, sys
# Medians over repetitions run in random order, so that the load of a shared
# machine falls on both daemons alike.
runs = {"/".join(b["run_name"].split("/")[:2]): b
        for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def get(name):
    return runs[name]
def ratios(bench, base_name, fields):
    base, patched = get(bench + "/" + base_name), get(bench + "/patched")
    for field, target in fields:
        print("%-15s patched/%-6s %-17s %9.1f / %9.1f = %.3f  (target %s)"
              % (bench, base_name, field, patched[field], base[field],
                 patched[field] / base[field], target))

for base in ("stock", "absent"):
    ratios("UnselectedCall", base, [("items_per_second", ">= 0.95"), ("daemon_cpu_us", "-")])
    ratios("CheckedCall", base, [("p50_us", "<= 1.3"), ("p99_us", "<= 1.3"),
                                 ("daemon_cpu_us", "-")])
PY
