#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the built library, stripped, into a temporary prefix and builds a
# small C program against it twice: through pkg-config and through
# find_package.
#
#   consumer_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER [EXTRA_FLAGS]
#
# EXTRA_FLAGS (one word, ';'-separated) carries the sanitizer flags of a
# sanitizer build, which the consumer must share to load the library.
set -euo pipefail
build_dir=$1
consumer_dir=$2
cc=$3
IFS=';' read -r -a extra_flags <<<"${4:-}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" --strip >"$work/install.log"

pc_file=$(find "$prefix" -name zelk-ac.pc -print -quit)
[ -n "$pc_file" ] || { echo "zelk-ac.pc was not installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc_file")")
[ -L "$libdir/libzelk-ac.so" ] || { echo "link name libzelk-ac.so missing" >&2; exit 1; }
[ -e "$libdir/libzelk-ac.so.1" ] || { echo "libzelk-ac.so.1 missing" >&2; exit 1; }
[ -f "$prefix/include/zelk_ac.h" ] || { echo "public header missing" >&2; exit 1; }
# Stripped of its debugging information and symbol table, not of its
# dynamic symbols.
sections=$(readelf -S "$libdir/libzelk-ac.so.1")
if grep -qE '\.debug_info|\.symtab' <<<"$sections"; then
    echo "installed library is not stripped" >&2; exit 1
fi
dynamic_symbols=$(nm -D --defined-only --with-symbol-versions "$libdir/libzelk-ac.so.1")
grep -q ' T ZelkAcDBusCheckAuth@@ZELK_AC_1$' <<<"$dynamic_symbols" ||
    { echo "installed library lost its interface" >&2; exit 1; }
if [ -e "$build_dir/tools/zelk-ac/zelk-ac" ]; then
    # The admin tool runs from the prefix as installed.
    [ -x "$prefix/bin/zelk-ac" ] || { echo "zelk-ac was not installed" >&2; exit 1; }
    "$prefix/bin/zelk-ac" --help >/dev/null || { echo "installed zelk-ac does not run" >&2; exit 1; }
fi

echo "== pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc_file")
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror "${extra_flags[@]+"${extra_flags[@]}"}" \
    -o "$work/consumer-pc" "$consumer_dir/consumer.c" \
    $(pkg-config --cflags --libs zelk-ac)
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"

echo "== find_package"
flags="${extra_flags[*]+"${extra_flags[*]}"}"
cmake -S "$consumer_dir" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/consumer-build" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
LD_LIBRARY_PATH=$libdir "$work/consumer-build/consumer"
