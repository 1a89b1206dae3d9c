#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""From audit to policy on the patched daemon: a whitelisted service with no
grants runs in audit mode while real clients call it, `zelk-ac learn` turns
the daemon's log into grants written into the administrator's level, and
the same bus in enforce mode then allows those calls, no more than they
needed, and still denies a stranger.

    learn_e2e_test.py DAEMON LIBRARY_DIR PIDINFOD SERVICE ZELK_AC

Runs as root in the tests' private namespaces (run-in-namespace.sh with
ZELK_NS_PID=1), like e2e_test.py."""
import os
import shutil
import subprocess
import sys

from e2e_support import (ADDRESS, IDENTITY_SOCKET, LOG, SOCKET, WORK, bus_config, check, client,
                         failures, install_clients, library_env, read, run, spawn, stop,
                         stop_all, wait_for, write, write_object)

DAEMON, LIBRARY_DIR, PIDINFOD, SERVICE, ZELK_AC = sys.argv[1:6]

# dbus-send arguments of each call.
CALLS = {
    "Write": ["org.zelk.Test.Write", "string:x"],
    "Get": ["org.freedesktop.DBus.Properties.Get", "string:org.zelk.Test", "string:Color"],
    "GetAll": ["org.freedesktop.DBus.Properties.GetAll", "string:org.zelk.Test"],
    "Introspect": ["org.freedesktop.DBus.Introspectable.Introspect"],
}

# Who calls what while the bus audits: the viewer only reads.
RECORDED = [("viewer", "Get"), ("viewer", "GetAll"), ("viewer", "Introspect"),
            ("editor", "Write"), ("editor", "Get")]


def start_bus(mode):
    config = WORK + "/bus.conf"
    write(config, bus_config(mode))
    if os.path.exists(SOCKET):
        os.remove(SOCKET)
    bus = spawn([DAEMON, "--config-file=" + config, "--nofork", "--nosyslog"],
                env=library_env(LIBRARY_DIR), stdout=subprocess.DEVNULL, stderr=open(LOG, "a"))
    if not wait_for(lambda: os.path.exists(SOCKET)):
        sys.exit("the patched daemon did not start:\n" + read(LOG))
    ready = WORK + "/org.zelk.Test.ready"
    if os.path.exists(ready):
        os.remove(ready)
    service = spawn([SERVICE, ADDRESS, "org.zelk.Test", ready, "0"])
    if not wait_for(lambda: os.path.exists(ready)):
        sys.exit("the service did not start; daemon log:\n" + read(LOG))
    return bus, service


def call(role, method):
    result = run([client(role, "dbus-send"), "--bus=" + ADDRESS, "--print-reply",
                  "--dest=org.zelk.Test", "/org/zelk/Test"] + CALLS[method])
    return result.returncode == 0


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.chmod(WORK, 0o755)
    install_clients(("viewer", "editor", "stranger"))
    write_object("svc", "whitelist", dbus_destination="org.zelk.Test",
                 dbus_path="/org/zelk/Test")
    spawn([PIDINFOD, "--log-stderr"], stderr=open(WORK + "/pidinfod.log", "a"))
    if not wait_for(lambda: os.path.exists(IDENTITY_SOCKET)):
        sys.exit("the identity daemon did not start")

    bus, service = start_bus("audit")
    for role, method in RECORDED:
        check(call(role, method), "audit: %s's %s goes through" % (role, method))
    check(read(LOG).count("Would be rejected by zelk-ac (audit mode)") >= len(RECORDED),
          "audit: the daemon logs each call it would refuse")
    stop(service)
    stop(bus)

    learn = subprocess.run([ZELK_AC, "learn", "--bus", "test", "--log", LOG, "--apply", "etc"],
                           capture_output=True, text=True)
    check(learn.returncode == 0, "learn applies its proposal: " + learn.stderr.strip())
    check("a D-Bus command-line client" in learn.stderr,
          "learn warns that the callers are general-purpose programs")
    print(learn.stdout, flush=True)

    bus, service = start_bus("enforce")
    for role, method in RECORDED:
        check(call(role, method), "enforce: %s's %s is allowed" % (role, method))
    check(not call("viewer", "Write"), "enforce: the viewer, seen only reading, may not write")
    for method in CALLS:
        check(not call("stranger", method), "enforce: a stranger's %s is denied" % method)


try:
    main()
finally:
    stop_all()
sys.exit(1 if failures else 0)
