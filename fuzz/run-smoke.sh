#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs every fuzz target of a fuzz build for a short time over a scratch copy
# of its seed corpus, so a regression shows without touching the repository.
#
#   run-smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build_dir=$1
seconds=${2:-20}
corpus_root=$(cd "$(dirname "$0")" && pwd)/corpus

targets=()
for binary in "$build_dir"/fuzz/*_fuzzer; do
    [ -x "$binary" ] && targets+=("$binary")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "run-smoke.sh: no fuzz targets in $build_dir/fuzz"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for binary in "${targets[@]}"; do
    name=$(basename "$binary")
    mkdir -p "$work/$name"
    if [ -d "$corpus_root/$name" ]; then
        cp -r "$corpus_root/$name/." "$work/$name/"
    fi
    echo "== $name: ${seconds}s"
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/" -print_final_stats=1 "$work/$name" 2>"$work/$name.log" || {
        tail -n 60 "$work/$name.log" >&2
        for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
            [ -e "$artifact" ] && { echo "artifact: $(basename "$artifact")"; od -c "$artifact" | head -20; }
        done
        exit 1
    }
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
done
