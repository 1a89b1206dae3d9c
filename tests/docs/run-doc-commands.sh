#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the shell commands of a document (README.md, or a manual page's
# scdoc source) as a reader would type them from the root of a clone after
# ./build.sh, and fails when one of them fails.
#
#   run-doc-commands.sh [OPTIONS] DOCUMENT SOURCE_DIR BUILD_DIR
#
# Options:
#   --path DIR          put DIR first in PATH, so that the commands a manual
#                       page names (zelk-ac) are the ones of this build
#   --replace FROM=TO   replace FROM by TO in every command (an installed
#                       path by the one in the clone); repeatable
#   --check-files CMD   after the document, run CMD with {} replaced by the
#                       folder the document's file examples were written to
#
# What runs: in Markdown, every line of a fenced block marked ```sh or
# ```bash; in scdoc (*.scd), every line of every fenced block, a "\\" at
# the end of a line being its "\". Lines ending in a backslash are joined
# with the next; comment lines are left out. The commands run in order, in
# one session: an `export NAME=...` line holds for the commands after it.
# Other fenced Markdown blocks (cmake, text) are not commands.
#
# The commands run in a scratch folder that mirrors the clone: SOURCE_DIR's
# entries, with build/ naming BUILD_DIR. Each must end with status 0 within
# 300 seconds, and a benchmark (a command naming build/bench/) runs with a
# short --benchmark_min_time and must report no error.
#
# Left out on their own:
# - install and build steps: ./build.sh, ./test.sh, scripts/install-deps.sh,
#   apt, apt-get, dpkg -i, dpkg-buildpackage, cmake --install, systemctl;
# - `sudo CMD` when not root (as root it runs as CMD);
# - a command the namespace runner skips (status 77: not root).
#
# Markers, on the last non-blank line before a block's opening fence: an
# HTML comment in Markdown (<!-- doc-test: ... -->), a comment line in
# scdoc (; doc-test: ...), both invisible in the rendered document:
#   doc-test: skip REASON       the block is not run (it needs what a test
#                               machine lacks: an installed package, a live
#                               bus, a program that runs until stopped)
#   doc-test: status N [N...]   each command of the block may end with these
#                               statuses (e.g. 0 1 for `zelk-ac check`,
#                               which exits 1 on a denial)
#   doc-test: file PATH         the block is the text of a file at PATH (an
#                               absolute path of the system): it is written
#                               below a scratch folder for --check-files
set -uo pipefail

usage() {
    echo "usage: run-doc-commands.sh [--path DIR] [--replace FROM=TO]... [--check-files CMD]" \
        "DOCUMENT SOURCE_DIR BUILD_DIR" >&2
    exit 2
}
replacements=()
check_files=""
while [ $# -gt 0 ]; do
    case $1 in
        --path) [ $# -ge 2 ] || usage; PATH="$(readlink -f "$2"):$PATH"; shift 2 ;;
        --replace) [ $# -ge 2 ] && [[ $2 == *=* ]] || usage; replacements+=("$2"); shift 2 ;;
        --check-files) [ $# -ge 2 ] || usage; check_files=$2; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -eq 3 ] || usage
document=$(readlink -f "$1")
source_dir=$(readlink -f "$2")
build_dir=$(readlink -f "$3")
scdoc=0
[[ $document == *.scd ]] && scdoc=1

readonly install_steps='^(\./build\.sh|\./test\.sh|scripts/install-deps\.sh|apt|apt-get|dpkg -i|dpkg-buildpackage|cmake --install|systemctl)( |$)'

# Inside the build tree, which the namespace runner keeps reachable.
scratch=$(mktemp -d "$build_dir/doc-test.XXXXXX")
trap 'cd / && rm -rf "$scratch"' EXIT
clone="$scratch/clone"
mkdir "$clone"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    [ "$name" = build ] || ln -s "$entry" "$clone/$name"
done
ln -s "$build_dir" "$clone/build"
# The file examples, below their absolute paths.
files="$scratch/files"
mkdir "$files"
wrote_files=0
# The whole session runs there, as a reader's terminal would.
cd "$clone" || exit 1

ran=0
skipped=0
failed=0

# $1: the command; $2: accepted statuses, space-separated.
run_command() {
    local command=$1 accepted=$2 replacement
    for replacement in "${replacements[@]}"; do
        command=${command//"${replacement%%=*}"/"${replacement#*=}"}
    done
    if [[ $command =~ ^sudo\  ]]; then
        if [ "$(id -u)" != 0 ]; then
            echo "skipped (needs root): $command"
            skipped=$((skipped + 1))
            return
        fi
        command=${command#sudo }
    fi
    if [[ $command =~ $install_steps ]]; then
        echo "skipped (install or build step): $command"
        skipped=$((skipped + 1))
        return
    fi
    if [[ $command =~ ^export\ [A-Za-z_][A-Za-z0-9_]*= ]]; then
        echo "setting: $command"
        eval "$command"
        return
    fi
    local bench=0
    if [[ $command =~ build/bench/ ]]; then
        bench=1
        command+=" --benchmark_min_time=0.01"
    fi
    echo "running: $command"
    local output status
    output=$(timeout 300 bash -c "$command" 2>&1)
    status=$?
    if [ "$status" = 77 ] && [[ $command =~ run-in-namespace\.sh ]]; then
        echo "  skipped: the namespace runner needs root"
        skipped=$((skipped + 1))
        return
    fi
    ran=$((ran + 1))
    local problem=""
    if [[ " $accepted " != *" $status "* ]]; then
        problem="exit status $status, expected one of: $accepted"
    elif [ "$bench" = 1 ] && grep -q "ERROR OCCURRED" <<<"$output"; then
        problem="the benchmark reports an error"
    fi
    if [ -n "$problem" ]; then
        failed=$((failed + 1))
        echo "  FAILED: $problem"
        sed 's/^/    | /' <<<"$output"
    fi
}

in_block=0
block_runs=0
marker=""
command=""
accepted=""
file=""
while IFS= read -r line || [ -n "$line" ]; do
    if [ "$in_block" = 0 ]; then
        if [[ $line =~ ^[[:space:]]*\`\`\`([A-Za-z]*) ]]; then
            in_block=1
            block_runs=0
            file=""
            accepted="0"
            case "${BASH_REMATCH[1]}" in sh | bash) block_runs=1 ;; "") block_runs=$scdoc ;; esac
            if [[ $marker =~ doc-test:\ *skip ]]; then
                [ "$block_runs" = 1 ] && echo "skipped block (${marker}):"
                [ "$block_runs" = 1 ] && skipped=$((skipped + 1))
                block_runs=0
            elif [[ $marker =~ doc-test:\ *status\ +([0-9 ]+) ]]; then
                accepted=${BASH_REMATCH[1]}
            elif [[ $marker =~ doc-test:\ *file\ +(/[^ ]+) ]]; then
                file="$files${BASH_REMATCH[1]}"
                mkdir -p "$(dirname "$file")"
                : >"$file"
                wrote_files=1
                block_runs=0
            fi
            marker=""
        elif [[ $line =~ ^(\<!--|\;)\ *doc-test: ]]; then
            marker=$line
        elif [[ -n ${line// /} ]]; then
            marker=""
        fi
        continue
    fi
    if [[ $line =~ ^[[:space:]]*\`\`\` ]]; then
        in_block=0
        continue
    fi
    if [ -n "$file" ]; then
        printf '%s\n' "$line" >>"$file"
        continue
    fi
    [ "$block_runs" = 1 ] || continue
    [ "$scdoc" = 1 ] && line=${line//\\\\/\\}
    if [[ $line =~ \\$ ]]; then
        command+="${line%\\} "
        continue
    fi
    command+=$line
    # Leading blanks and whole-line comments are not commands.
    command="${command#"${command%%[![:space:]]*}"}"
    if [ -n "$command" ] && [[ $command != \#* ]]; then
        run_command "$command" "$accepted"
    fi
    command=""
done <"$document"

if [ "$wrote_files" = 1 ]; then
    if [ -n "$check_files" ]; then
        run_command "${check_files//\{\}/$files}" 0
    else
        echo "the file examples are not checked: no --check-files" >&2
        failed=$((failed + 1))
    fi
fi

echo "$(basename "$document") commands: $ran ran, $skipped skipped, $failed failed"
if [ "$ran" = 0 ]; then
    echo "no command of $(basename "$document") ran" >&2
    exit 1
fi
[ "$failed" = 0 ]
