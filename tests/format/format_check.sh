#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that every C and C++ source of the tree follows .clang-format:
# prints the places that differ and fails when there are any.
#
#   format_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "format_check: clang-format is not installed" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find include src tools tests bench fuzz -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format_check: ${#files[@]} files follow .clang-format"
