#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs inside the scratch root of tests/package/enforcing_bus_test.sh, as
# PID 1 of a PID namespace of its own: the system bus as Debian's unit
# starts it (without systemd), the packaged zelk-pidinfod, a system service
# guarded by a whitelist rule that only the settings tool may pass, and
# calls by that tool, by another program, and by another user.
set -u
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
pass() { echo "ok   $*"; }
wait_for() {
    for _ in $(seq 200); do eval "$1" && return 0; sleep 0.1; done
    return 1
}

mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus

# The rules: the wallpaper service of the system bus is a whitelist; the
# settings tool (a program of its own path) may change the wallpaper.
zelk=/usr/share/qel/zelk
cp /usr/bin/dbus-send /usr/local/bin/settings-tool
cat >"$zelk/entity.d/wallpaper.object" <<'EOF'
{"name": "wallpaper", "type": "object", "subtype": "dbus",
 "attrs": {"dbus_type": "system", "dbus_destination": "org.example.Wallpaper"}}
EOF
echo '{"object": "wallpaper", "mode": "whitelist"}' >"$zelk/mode.d/wallpaper.mode"
cat >"$zelk/entity.d/settings.subject" <<'EOF'
{"name": "settings", "type": "subject", "subtype": "exe",
 "attrs": {"exes": ["/usr/local/bin/settings-tool"]}}
EOF
cat >"$zelk/policy.d/settings.policy" <<'EOF'
{"policies": [{"subject": {"name": "settings"},
               "objects": [{"object": "wallpaper", "operations": ["readwrite"]}]}]}
EOF

# The bus's own policy lets root own the service's name and anyone call it.
cat >/etc/dbus-1/system.d/org.example.Wallpaper.conf <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root"><allow own="org.example.Wallpaper"/></policy>
  <policy context="default"><allow send_destination="org.example.Wallpaper"/></policy>
</busconfig>
EOF
enforce_file() {
    cat >/etc/dbus-1/system.d/zelk-ac-enforce.conf <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <zelk-ac mode="$1"/>
</busconfig>
EOF
}
[ -f /usr/share/dbus-1/system.d/zelk-ac-system.conf ] &&
    grep -q 'mode="audit"' /usr/share/dbus-1/system.d/zelk-ac-system.conf &&
    pass "the package's drop-in puts the system bus in audit mode" ||
    fail "no audit drop-in for the system bus"
enforce_file enforce

/usr/sbin/zelk-pidinfod --log-stderr 2>/tmp/pidinfod.log &
wait_for '[ -S /tmp/.zelk.dom ]' || fail "zelk-pidinfod did not start"
# As the unit runs it, without systemd: the configured address, no syslog.
dbus-daemon --system --nofork --nopidfile --nosyslog 2>/tmp/bus.log &
wait_for '[ -S /run/dbus/system_bus_socket ]' || { cat /tmp/bus.log >&2; fail "the system bus did not start"; }
grep -q 'zelk-ac access control in enforce mode, 1 rule for the "system" bus' /tmp/bus.log &&
    pass "the system bus enforces its one rule" || fail "no enforce line: $(cat /tmp/bus.log)"

python3 -c '
import dbus, dbus.mainloop.glib, dbus.service
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
class Wallpaper(dbus.service.Object):
    @dbus.service.method("org.example.Wallpaper", in_signature="s")
    def SetWallpaper(self, name):
        pass
service = Wallpaper(bus, "/org/example/Wallpaper")
name = dbus.service.BusName("org.example.Wallpaper", bus)
open("/tmp/service.ready", "w").close()
GLib.MainLoop().run()' &
wait_for '[ -f /tmp/service.ready ]' || fail "the service did not start"

set_wallpaper() {
    "$@" --system --print-reply --dest=org.example.Wallpaper /org/example/Wallpaper \
        org.example.Wallpaper.SetWallpaper string:sea 2>&1
}
out=$(set_wallpaper /usr/local/bin/settings-tool) && pass "the settings tool may change the wallpaper" ||
    fail "the settings tool was refused: $out"
out=$(set_wallpaper /usr/bin/dbus-send) &&
    fail "another program changed the wallpaper" ||
    { grep -q 'AccessDenied.*caller exe=/usr/bin/dbus-send' <<<"$out" &&
        pass "another program is refused with the reason" || fail "unexpected refusal: $out"; }
out=$(set_wallpaper setpriv --reuid=65534 --regid=65534 --clear-groups /usr/local/bin/settings-tool) &&
    pass "the settings tool run by another user may too" || fail "refused for another user: $out"
grep -q 'Rejected by zelk-ac: sender=' /tmp/bus.log && pass "the refusal is logged" ||
    fail "no refusal in the bus's log"

out=$(zelk-ac status --bus system) && grep -q '^zelk-ac: enforce, 1 rule' <<<"$out" &&
    pass "zelk-ac status tells enforce" || fail "status: $out"
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups zelk-ac status --bus system) &&
    pass "any user may ask" || fail "status as another user: $out"
sleep 1.1
touch "$zelk/policy.d/settings.policy"
out=$(zelk-ac status --bus system) || true
grep -q 'reload the bus' <<<"$out" && pass "status tells the rules are older than the files" ||
    fail "status does not see the changed file: $out"

enforce_file audit
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig >/dev/null
wait_for 'grep -q "zelk-ac access control in audit mode" /tmp/bus.log' || fail "no audit line"
out=$(set_wallpaper /usr/bin/dbus-send) && pass "audit mode delivers the call" ||
    fail "audit mode refused: $out"
grep -q 'Would be rejected by zelk-ac (audit mode)' /tmp/bus.log && pass "... and logs it" ||
    fail "audit mode logs nothing"
status=0
out=$(zelk-ac status --bus system) || status=$?
[ "$status" = 1 ] && grep -q '^zelk-ac: audit' <<<"$out" && pass "zelk-ac status tells audit" ||
    fail "status in audit mode ($status): $out"

enforce_file disabled
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig >/dev/null
wait_for 'grep -q "access control is disabled" /tmp/bus.log' || fail "no disabled line"
out=$(zelk-ac status --bus system) || true
grep -q '^zelk-ac: disabled' <<<"$out" && pass "zelk-ac status tells disabled" ||
    fail "status when disabled: $out"

enforce_file enforce
grep -q 'Sanitizer\|runtime error' /tmp/bus.log /tmp/pidinfod.log && fail "sanitizer reports"
exit "$failed"
