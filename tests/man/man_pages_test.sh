#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks the generated manual pages: each renders without a single groff
# warning, and the pages of the two programs document every command and
# every option their --help lists.
#
#   man_pages_test.sh MAN_BUILD_DIR ZELK_AC ZELK_PIDINFOD
set -euo pipefail
man_dir=$1
zelk_ac=$2
pidinfod=$3
failed=0

fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for page in zelk-ac.1 zelk-ac.conf.5 zelk-pidinfod.8 libzelk-ac.3 zelk-ac-enforce.7; do
    [ -s "$man_dir/$page" ] || { fail "$page was not generated"; continue; }
    warnings=$(groff -ww -z -man "$man_dir/$page" 2>&1) || fail "$page: groff failed"
    [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
done

# Plain text of a page, in lines long enough that nothing is hyphenated.
plain() {
    groff -man -Tascii -P-cbou -rLL=3000n -rHY=0 "$man_dir/$1" 2>/dev/null
}

# The long options a help text lists (its examples name only listed ones).
options_of() {
    grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u
}

documents() {
    local page=$1 what=$2 text=$3
    grep -qF -- "$what" <<<"$text" || fail "$page does not document $what"
}

ac_text=$(plain zelk-ac.1)
help=$("$zelk_ac" --help)
commands=$(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | sed -nE 's/^  ([a-z][a-z-]*) .*/\1/p')
[ -n "$commands" ] || fail "no commands found in zelk-ac --help"
for command in $commands; do
    documents zelk-ac.1 "zelk-ac $command" "$ac_text"
    for option in $("$zelk_ac" "$command" --help | options_of); do
        documents zelk-ac.1 "$option" "$ac_text"
    done
done
for option in $(options_of <<<"$help") --version; do
    documents zelk-ac.1 "$option" "$ac_text"
done

pidinfod_text=$(plain zelk-pidinfod.8)
for option in $("$pidinfod" --help | options_of) --version; do
    documents zelk-pidinfod.8 "$option" "$pidinfod_text"
done
for unit in zelk-pidinfod.socket zelk-pidinfod.service /tmp/.zelk.dom; do
    documents zelk-pidinfod.8 "$unit" "$pidinfod_text"
done

# The file-format page names every key a record can hold.
conf_text=$(plain zelk-ac.conf.5)
for key in name type subtype tags attrs owner level sensitivity available_operations \
    description description_zh_CN version dbus_type dbus_msg_type dbus_destination dbus_path \
    dbus_interface dbus_members dbus_path_namespace dbus_sender dbus_eavesdrop dbus_args exes \
    exclude_exes additional_exes quorvane_applicationid object mode policies subject objects \
    operations valid_period timestamp; do
    grep -qw -- "$key" <<<"$conf_text" || fail "zelk-ac.conf.5 does not name the key $key"
done

[ "$failed" = 0 ] && echo "manual pages: all checks passed"
exit "$failed"
