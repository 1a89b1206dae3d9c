#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Stands in for systemd's service manager on a bus where none runs:
dbus-broker-launch has a service that the bus activates started by the
manager it finds on the bus (org.freedesktop.systemd1), as a transient unit
for a service file without SystemdService=. This stand-in answers the three
methods the launcher calls for that: Subscribe, LoadUnit and
StartTransientUnit, which runs the unit's ExecStart command and reports the
job done (JobRemoved). Units stay as they are: no ActiveState changes.

    service_manager_stand_in.py ADDRESS
"""
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.systemd1.Manager"
PATH = "/org/freedesktop/systemd1"


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.jobs = 0
        self.started = []

    @dbus.service.method(MANAGER, in_signature="", out_signature="")
    def Subscribe(self):
        pass

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def LoadUnit(self, unit):
        return PATH + "/unit/" + "".join(c if c.isalnum() else "_" for c in unit)

    @dbus.service.method(MANAGER, in_signature="ssa(sv)a(sa(sv))", out_signature="o")
    def StartTransientUnit(self, unit, mode, properties, aux):
        for name, value in properties:
            if name == "ExecStart":
                for _path, argv, _ignore in value:
                    self.started.append(subprocess.Popen([str(a) for a in argv]))
        self.jobs += 1
        job = dbus.ObjectPath("%s/job/%d" % (PATH, self.jobs))
        GLib.idle_add(self.JobRemoved, dbus.UInt32(self.jobs), job, unit, "done")
        return job

    @dbus.service.signal(MANAGER, signature="uoss")
    def JobRemoved(self, job_id, job, unit, result):
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    manager = Manager(bus)
    bus.request_name("org.freedesktop.systemd1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    try:
        loop.run()
    finally:
        for process in manager.started:
            process.terminate()


if __name__ == "__main__":
    main()
