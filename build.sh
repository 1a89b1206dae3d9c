#!/bin/bash
# Installs the build dependencies (Debian), builds the library, the tools and
# the benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
echo "Built: $(readlink -f build/libzelk-ac.so.1)"
