#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs a copy of FILE, as any user can, so that the process names PATH as
its executable while staying in the caller's own mount namespace: a helper
in a user and mount namespace of its own binds a private copy of FILE over
PATH there, the copy is removed (the process then runs a file without a
name left, as after a package upgrade), and PATH is executed from the
caller's namespace through the helper's root, /proc/HELPER/root/PATH.

    deleted_in_own_namespace.py FILE PATH [ARGS...]
"""
import os
import shutil
import sys
import tempfile

from bind_in_own_namespace import bind_in_own_namespace


def helper(copy, target, ready, release):
    bind_in_own_namespace(copy, target)
    os.write(ready, b"x")
    os.read(release, 1)
    os._exit(0)


def main():
    source, target = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp()
    copy = os.path.join(folder, "program")
    shutil.copy(source, copy)
    ready_r, ready_w = os.pipe()
    release_r, release_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        helper(copy, target, ready_w, release_r)
    if os.read(ready_r, 1) != b"x":
        sys.exit("the helper could not bind the copy")
    os.unlink(copy)
    os.rmdir(folder)
    program = os.fork()
    if program == 0:
        os.execv("/proc/%d/root%s" % (pid, target), sys.argv[2:])
    _, status = os.waitpid(program, 0)
    os.write(release_w, b"x")
    os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
