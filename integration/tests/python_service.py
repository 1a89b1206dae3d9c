#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A service that answers calls however they are addressed, as most do.

Owns NAME on the bus at ADDRESS and serves one object, /org/zelk/Test,
with the interface org.zelk.Test (Read, Write) and its own
org.freedesktop.DBus.Properties (Get, GetAll, Set; a missing or empty
interface argument means every interface). Like most bindings it
dispatches a call without an interface header by its member name alone.
Writes READY_FILE once it owns the name (or waits in line for it); with
--replaceable it lets another connection take the name over, with --replace
it takes the name over from such a connection, with --queue it waits in line
for a name another connection owns.

    python_service.py ADDRESS NAME READY_FILE [--replaceable] [--replace] [--queue]
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.zelk.Test"
PROPS = "org.freedesktop.DBus.Properties"


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/zelk/Test")
        self.color = "blue"

    @dbus.service.method(IFACE, in_signature="", out_signature="s")
    def Read(self):
        return "text"

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def Write(self, text):
        pass

    # No signature checks: the property calls also come without arguments.
    @dbus.service.method(PROPS, in_signature=None, out_signature="v")
    def Get(self, *args):
        return self.color

    @dbus.service.method(PROPS, in_signature=None, out_signature="a{sv}")
    def GetAll(self, *args):
        return {"Color": self.color}

    @dbus.service.method(PROPS, in_signature=None, out_signature="")
    def Set(self, *args):
        if args:
            self.color = str(args[-1])


def main():
    address, name, ready = sys.argv[1:4]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    service = Service(bus)
    flags = 0
    if "--replaceable" in sys.argv:
        flags |= dbus.bus.NAME_FLAG_ALLOW_REPLACEMENT
    if "--replace" in sys.argv:
        flags |= dbus.bus.NAME_FLAG_REPLACE_EXISTING
    if "--queue" not in sys.argv:
        flags |= dbus.bus.NAME_FLAG_DO_NOT_QUEUE
    result = bus.request_name(name, flags)
    if result not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_IN_QUEUE):
        sys.exit("cannot own %s: %d" % (name, result))
    with open(ready, "w") as f:
        f.write(bus.get_unique_name())
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
