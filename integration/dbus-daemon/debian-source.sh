#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fetches Debian's dbus source package for the builds of the patched daemon
# (build.sh, build-deb.sh), sourced by them:
#
#   source integration/dbus-daemon/debian-source.sh
#   fetch_dbus_source CACHE_DIR     # sets dbus_version and dbus_dsc
#
# The newest version the archive offers (every suite apt knows, the security
# suite included) is taken when its source can be fetched; otherwise the
# newest one that can be. apt-get source checks what it downloads against
# the archive's signed index, and dpkg-source (in the callers) the .dsc's
# checksums. Each version's download is kept in CACHE_DIR/source/<version>/.
#
# When the version built is older than the one the archive offers, or than
# the dbus-daemon installed here, the fixes it lacks are printed on standard
# error, from the newer package's own changelog: a build on an old base must
# never pass for the current security state.

# Prints the changelog entries of CHANGELOG_GZ newer than VERSION.
changes_since() {
    local changelog=$1 version=$2
    # awk stops reading early: zcat's broken pipe is no failure here.
    { zcat "$changelog" || true; } | awk -v version="$version" '
        /^dbus \(/ { entry = $2; gsub(/[()]/, "", entry); if (entry == version) exit }
        { print "    " $0 }'
}

# Prints the versions on standard input newest first, as dpkg orders them.
newest_first() {
    local sorted=() version i
    while read -r version; do
        [ -n "$version" ] || continue
        i=${#sorted[@]}
        while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[$((i - 1))]}" lt "$version"; do
            sorted[$i]=${sorted[$((i - 1))]}
            i=$((i - 1))
        done
        sorted[$i]=$version
    done
    printf '%s\n' "${sorted[@]+"${sorted[@]}"}"
}

fetch_dbus_source() {
    local cache=$1 offered=() candidate dir
    mapfile -t offered < <(apt-cache showsrc dbus 2>/dev/null | awk '/^Version:/ { print $2 }' |
        sort -u | newest_first)
    if [ ${#offered[@]} -eq 0 ]; then
        echo "debian-source.sh: the archive offers no dbus source; is there a deb-src entry" \
             "(scripts/install-deps.sh adds them)?" >&2
        return 1
    fi
    dbus_version=
    for candidate in "${offered[@]}"; do
        dir=$cache/source/${candidate//\~/_}
        if [ ! -f "$dir/.complete" ]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            if ! (cd "$dir" && apt-get source --download-only "dbus=$candidate") >&2 2>&1; then
                echo "debian-source.sh: the source of dbus $candidate cannot be fetched" >&2
                rm -rf "$dir"
                continue
            fi
            touch "$dir/.complete"
        fi
        dbus_version=$candidate
        break
    done
    if [ -z "$dbus_version" ]; then
        echo "debian-source.sh: no dbus source the archive offers can be fetched" >&2
        return 1
    fi
    dbus_dsc=$cache/source/${dbus_version//\~/_}/dbus_${dbus_version#*:}.dsc
    report_missing_fixes "$cache" "${offered[0]}"
}

# Says which fixes the version built lacks against the newest version offered
# and against the dbus-daemon installed here.
report_missing_fixes() {
    local cache=$1 newest=$2 installed deb dir
    if [ "$newest" != "$dbus_version" ]; then
        echo "debian-source.sh: building dbus $dbus_version, OLDER than $newest, which the" \
             "archive offers but whose source cannot be fetched; it lacks:" >&2
        dir=$cache/binary/${newest//\~/_}
        mkdir -p "$dir"
        deb=$(compgen -G "$dir/dbus-daemon_*.deb" | head -n 1 || true)
        if [ -z "$deb" ]; then
            (cd "$dir" && apt-get download "dbus-daemon=$newest") >/dev/null 2>&1 || true
            deb=$(compgen -G "$dir/dbus-daemon_*.deb" | head -n 1 || true)
        fi
        if [ -n "$deb" ] && dpkg-deb --fsys-tarfile "$deb" |
            tar -x -O ./usr/share/doc/dbus-daemon/changelog.Debian.gz >"$dir/changelog.gz" 2>/dev/null
        then
            changes_since "$dir/changelog.gz" "$dbus_version" >&2
        else
            echo "    (the changes of $newest could not be read)" >&2
        fi
    fi
    installed=$(dpkg-query -W -f='${Version}' dbus-daemon 2>/dev/null || true)
    if [ -n "$installed" ] && dpkg --compare-versions "$installed" gt "$dbus_version" &&
        [ -f /usr/share/doc/dbus-daemon/changelog.Debian.gz ]; then
        echo "debian-source.sh: dbus-daemon $installed is installed here; the build of" \
             "$dbus_version lacks its changes:" >&2
        changes_since /usr/share/doc/dbus-daemon/changelog.Debian.gz "$dbus_version" >&2
    fi
}
