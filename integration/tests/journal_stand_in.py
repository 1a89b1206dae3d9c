#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Stands in for the systemd journal where none runs: dbus-broker-launch and
the broker it starts log only to the journal's socket. Receives their
datagrams (fields as NAME=value lines, or NAME, a 64-bit length and the value
for values with newlines; a large entry comes as a sealed memfd) and appends
each entry's MESSAGE to LOG as one line, "IDENTIFIER: MESSAGE".

    journal_stand_in.py SOCKET LOG
"""
import array
import os
import socket
import struct
import sys


def fields(data):
    """The fields of one journal entry in the native protocol."""
    result = {}
    while data:
        line, sep, rest = data.partition(b"\n")
        if b"=" in line:
            key, _, value = line.partition(b"=")
            result[key] = value
            data = rest
        elif len(rest) >= 8:
            (length,) = struct.unpack("<Q", rest[:8])
            result[line] = rest[8:8 + length]
            data = rest[8 + length + 1:]
        else:
            break
    return result


def main():
    path, log_path = sys.argv[1:3]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    server.bind(path)
    os.chmod(path, 0o666)
    with open(log_path, "ab", buffering=0) as log:
        while True:
            fds = array.array("i")
            data, ancdata, _, _ = server.recvmsg(1 << 20, socket.CMSG_SPACE(4 * fds.itemsize))
            for level, kind, payload in ancdata:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
            for fd in fds:
                with os.fdopen(fd, "rb") as memfd:
                    data += memfd.read()
            entry = fields(data)
            message = entry.get(b"MESSAGE", data.strip())
            identifier = entry.get(b"SYSLOG_IDENTIFIER", b"?")
            log.write(identifier + b": " + message.rstrip(b"\n") + b"\n")


if __name__ == "__main__":
    main()
