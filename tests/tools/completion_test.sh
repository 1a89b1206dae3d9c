#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The bash completion of zelk-ac parses, registers itself, and completes
# commands, options per command (the same as the tool's --help lists), bus
# names, show's record types and directories for --root.
#
#   completion_test.sh COMPLETION_SCRIPT ZELK_AC
set -uo pipefail
script=$1
tool=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/roots/desktop" "$scratch/roots/dev"
touch "$scratch/roots/dfile"

failures=0
# $1: the expected completions, space-separated, in order; the other
# arguments: the words typed, the last one being completed.
expect() {
    local want=$1 got
    shift
    got=$(bash --norc --noprofile -c '
        source "$1" || exit 1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _zelk_ac
        echo "${COMPREPLY[*]}"' _ "$script" "$@" 2>&1)
    if [ "$got" != "$want" ]; then
        echo "FAILED: '$*' completes to '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

registered=$(bash --norc --noprofile -c 'source "$1" && complete -p zelk-ac' _ "$script" 2>&1)
if [ "$registered" != "complete -F _zelk_ac zelk-ac" ]; then
    echo "FAILED: not registered for zelk-ac: $registered"
    failures=$((failures + 1))
fi

expect "lint learn" "zelk-ac" "l"
expect "--version" "zelk-ac" "--v"
expect "--bus-name" "zelk-ac" "lint" "--b"
expect "--pid --path --property-interface" "zelk-ac" "check" "--p"
expect "--address" "zelk-ac" "monitor" "--a"
expect "--apply" "zelk-ac" "learn" "--a"
expect "system session" "zelk-ac" "rules" "--bus" "s"
expect "session" "zelk-ac" "rules" "--bus" "se"
expect "entity" "zelk-ac" "show" "e"
expect "" "zelk-ac" "show" "--root" "$scratch" "entity" "n"
expect "$scratch/roots/desktop $scratch/roots/dev" "zelk-ac" "lint" "--root" "$scratch/roots/d"
expect "" "zelk-ac" "check" "--member" ""

# Every option the tool takes, and no other.
for command in lint show rules check monitor learn; do
    want=$("$tool" "$command" --help | sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z-]*\).*/\2/p' |
        sort | tr '\n' ' ')
    got=$(bash --norc --noprofile -c '
        source "$1"
        COMP_WORDS=(zelk-ac "$2" --)
        COMP_CWORD=2
        _zelk_ac
        printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$command" | sort | tr '\n' ' ')
    if [ -z "$want" ] || [ "$got" != "$want" ]; then
        echo "FAILED: options of $command: completion has '$got', the tool '$want'"
        failures=$((failures + 1))
    fi
done

echo "completion: $failures failed"
[ "$failures" = 0 ]
