#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build dependencies (Debian), builds the library, the tools and
# the benchmarks into build/, then shows the admin tool at work on the sample
# configuration in examples/desktop.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
echo "Built: $(readlink -f build/libzelk-ac.so.1)"

tool=build/tools/zelk-ac/zelk-ac
example=examples/desktop
call=(--destination org.qel.DesktopSettings --path /org/qel/DesktopSettings
      --interface org.qel.DesktopSettings --member SetWallpaper)
echo
echo "== $tool lint --root $example"
"$tool" lint --root "$example"
echo
echo "== $tool rules --root $example --bus session"
"$tool" rules --root "$example" --bus session
echo
echo "== the settings tool may change the wallpaper:"
"$tool" check --root "$example" --bus session --exe /usr/bin/qel-settings "${call[@]}"
echo
echo "== the notes application may only read, so changing the wallpaper is denied (exit status 1):"
status=0
"$tool" check --root "$example" --bus session --exe /app/bin/notes --app-id org.qel.Notes \
    "${call[@]}" || status=$?
if [ "$status" != 1 ]; then
    echo "build.sh: expected that check to deny (exit status 1), got $status" >&2
    exit 1
fi
