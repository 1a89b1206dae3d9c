#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs a program from a path another file is bound over, as any user can:
in a user and mount namespace of its own (the user mapped to itself, so that
the bus sees the same user), FILE is bound over PATH, then PATH is executed
with ARGS; the process names PATH as its executable while FILE runs.

    bind_in_own_namespace.py FILE PATH [ARGS...]
"""
import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000

libc = ctypes.CDLL(None, use_errno=True)


def fail(what):
    sys.exit("%s: %s" % (what, os.strerror(ctypes.get_errno())))


def bind_in_own_namespace(source, target):
    """Binds source over target in a user and mount namespace of its own,
    the user mapped to itself."""
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        fail("unshare")
    for name, text in (("setgroups", "deny"), ("uid_map", "%d %d 1" % (uid, uid)),
                       ("gid_map", "%d %d 1" % (gid, gid))):
        with open("/proc/self/" + name, "w") as f:
            f.write(text)
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        fail("mount --make-rprivate /")
    if libc.mount(source.encode(), target.encode(), None, MS_BIND, None) != 0:
        fail("mount --bind")


def main():
    target = sys.argv[2]
    bind_in_own_namespace(sys.argv[1], target)
    os.execv(target, sys.argv[2:])


if __name__ == "__main__":
    main()
