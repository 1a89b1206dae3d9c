#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures the patched dbus-broker against the stock one built from the same
# source in one run and prints the ratios: throughput of calls that no rule
# selects (1,000 other rules installed), and p50/p99 latency of calls a rule
# selects, with the caller identified through zelk-pidinfod; also the
# broker's CPU time per call. The baselines are the stock build ("stock")
# and the patched build without the element ("absent"). Each figure is the
# median of 20 repetitions run in random order, shown beside the quietest
# repetition's.
#
#   bench/dbus-broker-bench.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must have the target dbus_broker_bench built
# (cmake --build build --target dbus_broker_bench). Needs root: the benchmark
# runs in the tests' private namespace, with a PID namespace of its own (the
# identity daemon checks executables in PID 1's view) and a stand-in for the
# journal the launchers log to; ZELK_BENCH_JOURNAL names a file for the
# brokers' log lines (default: none kept).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(cd "${1:-build}" && pwd)
patched=$(integration/dbus-broker/build.sh | tail -n 1)
stock=$(integration/dbus-broker/build.sh --stock | tail -n 1)
# Outside /tmp, which the namespace covers.
result=$build/dbus_broker_bench.json

export ZELK_PATCHED_BROKER_LAUNCH=$patched ZELK_STOCK_BROKER_LAUNCH=$stock ZELK_NS_PID=1
export ZELK_NS_KEEP=$repo:$(dirname "$(dirname "$(dirname "$patched")")"):$(dirname "$(dirname "$(dirname "$stock")")")
tests/run-in-namespace.sh /bin/sh -c '
    mount -t tmpfs zelk-bench /run/systemd && mkdir /run/systemd/journal || exit 1
    /usr/bin/python3 integration/tests/journal_stand_in.py /run/systemd/journal/socket "${ZELK_BENCH_JOURNAL:-/dev/null}" &
    while [ ! -S /run/systemd/journal/socket ]; do sleep 0.05; done
    "$@"; status=$?
    kill $!
    exit $status' sh "$build/bench/dbus_broker_bench" \
    --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true --benchmark_out="$result" --benchmark_out_format=json
/usr/bin/python3 - "$result" <<'PY'
import json, statistics, sys
# Medians over repetitions run in random order, so that the load of a shared
# machine falls on both brokers alike; beside them the quietest repetition
# (the most calls a second, the least time and CPU), which the load of others
# disturbs least.
reps = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        reps.setdefault("/".join(b["run_name"].split("/")[:2]), []).append(b)
def figure(bench, field, pick):
    values = [r[field] for r in reps[bench]]
    return statistics.median(values) if pick == "median" else (
        max(values) if field == "items_per_second" else min(values))
def ratios(bench, base_name, fields):
    for field, target in fields:
        line = "%-15s patched/%-6s %-17s" % (bench, base_name, field)
        for pick in ("median", "quietest"):
            patched = figure(bench + "/patched", field, pick)
            base = figure(bench + "/" + base_name, field, pick)
            line += "  %s %9.1f / %9.1f = %.3f" % (pick, patched, base, patched / base)
        print(line + "  (target %s)" % target)

for base in ("stock", "absent"):
    ratios("UnselectedCall", base, [("items_per_second", ">= 0.97"), ("broker_cpu_us", "-")])
    ratios("CheckedCall", base, [("p50_us", "<= 1.05"), ("p99_us", "<= 1.05"),
                                 ("broker_cpu_us", "-")])
PY
