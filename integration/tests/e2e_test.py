#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A patched D-Bus broker enforcing zelk-ac rules, end to end.

Runs as root in the private namespace of tests/run-in-namespace.sh, with a
PID namespace of its own (ZELK_NS_PID=1: the identity daemon reads the
test's files as the host's), fresh configuration roots and /tmp: the
patched bus on its own socket and configuration, the real identity daemon
on the library's socket, small real services, and real clients (dbus-send,
gdbus, busctl, python3-dbus), each copied to a path that the configuration
grants or does not grant, called as root and as another user. The same
cases run on every host (e2e_hosts.py says how each is started, reloaded
and logs).

    e2e_test.py HOST PROGRAM LIBRARY_DIR ZELK_PIDINFOD BUS_TEST_SERVICE [STOCK_PROGRAM]

HOST is dbus-daemon (PROGRAM: the patched dbus-daemon) or dbus-broker
(PROGRAM: the patched dbus-broker-launch); STOCK_PROGRAM is the host built
without the patches (default for dbus-daemon: the distribution's).
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import textwrap
import time

from e2e_hosts import HOSTS
from e2e_support import (ADDRESS, AS_OTHER, CLIENTS, children, IDENTITY_SOCKET, LOG, PYTHON, ROOT, SOCKET, WORK,
                         bus_config, check, cannot_run, client, failures, install_clients,
                         library_env, python_call, read, run, spawn, start_python_service, stop,
                         stop_all, unique_name, wait_for, write, write_entity, write_object,
                         write_policy)

HOST = HOSTS[sys.argv[1]](sys.argv[2], sys.argv[6] if len(sys.argv) > 6 else None)
LIBRARY_DIR, PIDINFOD, SERVICE = sys.argv[3:6]
APP_ID = "org.zelk.App"
CGROUP = ("/sys/fs/cgroup/unified/user.slice/user-0.slice/app.slice/"
          "app-test-" + APP_ID + "-1.scope")
if not os.path.isdir("/sys/fs/cgroup/unified"):
    CGROUP = "/sys/fs/cgroup/user.slice/user-0.slice/app.slice/app-test-" + APP_ID + "-1.scope"

# Services no test calls (see write_configuration); the test bus has nine
# rules of its own besides.
FILLERS = 200
RULES = 9 + FILLERS


def write_configuration(reader_grant="read"):
    # The service's object: a whitelist; the reader may read, the writer and
    # the packaged application may read and write.
    write_object("svc", "whitelist", dbus_destination="org.zelk.Test",
                 dbus_path="/org/zelk/Test")
    # Only the member Write of another service is guarded.
    write_object("members", "whitelist", dbus_destination="org.zelk.Members",
                 dbus_members=["Write"])
    # Every name that matches a pattern (a rule without a destination key).
    write_object("pattern", "whitelist", dbus_destination="org.zelk.Pat*")
    # A signal receiver no one may call.
    write_object("listen", "whitelist", dbus_destination="org.zelk.Listen")
    # A service the bus starts on demand; the writer may call it.
    write_object("act", "whitelist", dbus_destination="org.zelk.Act")
    # Services whose rules name their interface, exactly and by a pattern.
    write_object("exact", "whitelist", dbus_destination="org.zelk.Exact",
                 dbus_interface="org.zelk.Test")
    write_object("globbed", "whitelist", dbus_destination="org.zelk.Globbed",
                 dbus_interface="org.zelk.T*")
    # A service that lets another connection take its name, and one that
    # waits in line for a name.
    write_object("replace", "whitelist", dbus_destination="org.zelk.Replace",
                 dbus_interface="org.zelk.Test")
    write_object("queued", "whitelist", dbus_destination="org.zelk.Queued",
                 dbus_interface="org.zelk.Test")
    for role in ("reader", "writer"):
        write_entity(role + ".subject", {
            "name": role, "type": "subject", "subtype": "exe",
            "attrs": {"exes": [client(role, c) for c in CLIENTS]}})
    write_entity("app.subject", {"name": "app", "type": "subject",
                                 "subtype": "quorvane-package",
                                 "attrs": {"quorvane_applicationid": APP_ID}})
    # Services no test calls, enough of them that the library reads the
    # folder on helper threads.
    for i in range(FILLERS):
        write_entity("filler%03d.object" % i, {
            "name": "filler%03d" % i, "type": "object", "subtype": "dbus",
            "attrs": {"dbus_type": "test", "dbus_destination": "org.zelk.Filler%03d" % i}})
    write_policy("reader", [("svc", reader_grant), ("pattern", "read"), ("exact", "read"),
                            ("globbed", "read")])
    write_policy("writer", [("svc", "readwrite"), ("act", "readwrite"), ("exact", "readwrite"),
                            ("globbed", "readwrite"), ("replace", "readwrite"),
                            ("queued", "readwrite")])
    write_policy("app", [("svc", "readwrite")])


# -- the bus and the identity daemon ------------------------------------------

bus = None
bus_config_text = None
identity = None


def start_bus(config, socket, log, with_library=True, stock=False, print_address=False):
    write(config, bus_config_text)
    process = HOST.start(config, socket, log, library_env(LIBRARY_DIR, with_library), stock=stock,
                         print_address=print_address)
    children.append(process)
    return process


def logged(text):
    """Whether the bus's log has text, within a few seconds: a host may write
    its log through another process (a journal)."""
    return wait_for(lambda: text in read(LOG), 5)


def bus_answers(socket):
    result = run(["/usr/bin/dbus-send", "--bus=unix:path=" + socket, "--print-reply",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetId"], timeout=10)
    return result.returncode == 0


def start_identity_daemon():
    process = spawn([PIDINFOD, "--log-stderr"], stderr=open(WORK + "/pidinfod.log", "a"))
    if not wait_for(lambda: os.path.exists(IDENTITY_SOCKET)):
        sys.exit("the identity daemon did not start")
    return process


def start_service(name):
    ready = "%s/%s.ready" % (WORK, name)
    process = spawn([SERVICE, ADDRESS, name, ready, "0"])
    if not wait_for(lambda: os.path.exists(ready)):
        sys.exit("the service %s did not start; daemon log:\n%s" % (name, read(LOG)))
    return process


# What the module logs when rules come into force, stay, or cannot be rebuilt.
RELOAD_MARKS = ("zelk-ac access control in", "keeping the previous", "cannot rebuild",
                "access control is disabled")


def reload_bus(how="signal", expect_line=True):
    """Asks the bus to reload; returns the module's first new line, or "" when
    none came (an unchanged configuration builds nothing)."""
    def lines():
        return [l for l in read(LOG).splitlines() if any(m in l for m in RELOAD_MARKS)]
    before = len(lines())
    if how == "signal":
        HOST.reload(bus)
    else:
        run([client("writer", "dbus-send"), "--bus=" + ADDRESS, "--print-reply",
             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ReloadConfig"])
    wait_for(lambda: len(lines()) > before, 20 if expect_line else 2.5)
    new = lines()[before:]
    return new[0] if new else ""


def switch_mode(mode):
    """Rewrites the bus's configuration with <zelk-ac mode="MODE"/> (None: no
    element) and reloads; returns reload_bus()'s line."""
    global bus_config_text
    bus_config_text = bus_config(mode)
    write(WORK + "/bus.conf", bus_config_text)
    return reload_bus()


# -- whether the bus enforces: its status method ------------------------------

# Calls GetStatus as another user and prints its answer as JSON, each value
# with its D-Bus type.
STATUS_CALL = """
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
status = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.qel.ZelkAc1",
                           "GetStatus", "", [])
types = {dbus.String: "s", dbus.UInt32: "u", dbus.Int64: "x"}
print(json.dumps({str(k): ["as", [str(p) for p in v]] if isinstance(v, dbus.Array) and
                  v.signature == "s" else [types.get(type(v), "?"), v] for k, v in status.items()}))
"""


def expect_status(label, mode, rules, refused=()):
    """The bus's status, as any user sees it, says mode, rules and refused
    files, and nothing else."""
    if not HOST.serves_status:
        print("skip status %s: the %s serves no status method" % (label, HOST.name), flush=True)
        return
    result = run([PYTHON, "-c", STATUS_CALL, ADDRESS], user="other")
    try:
        status = json.loads(result.stdout)
    except ValueError:
        check(False, "status %s: GetStatus answers: %s" % (label, result.stderr.strip()))
        return
    types = {k: v[0] for k, v in status.items()}
    values = {k: v[1] for k, v in status.items()}
    check(types == {"Mode": "s", "Rules": "u", "RulesBuilt": "x", "RefusedFiles": "as",
                    "LibraryVersion": "s", "HostVersion": "s"},
          "status %s: exactly its six keys with their types: %s" % (label, types))
    check(values.get("Mode") == mode and values.get("Rules") == rules and
          (values.get("RulesBuilt", 0) > 0) == (rules > 0) and
          values.get("RefusedFiles") == list(refused),
          "status %s: mode %s, %d rules, refused %s: %s" % (label, mode, rules, list(refused),
                                                            values))
    check(re.fullmatch(r"\d+\.\d+\.\d+", values.get("LibraryVersion", "")) is not None and
          values.get("HostVersion", "") != "",
          "status %s: the library's and the host's versions: %s %s" % (
              label, values.get("LibraryVersion"), values.get("HostVersion")))


# -- calls by each kind of client --------------------------------------------

PYTHON_CLIENT = """
import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
dest, method = sys.argv[2], sys.argv[3]
proxy = bus.get_object(dest, "/org/zelk/Test", introspect=False)
try:
    if method == "Write":
        proxy.Write("x", dbus_interface="org.zelk.Test")
    else:
        proxy.Read(dbus_interface="org.zelk.Test")
except dbus.exceptions.DBusException as e:
    print(e.get_dbus_name(), e.get_dbus_message(), file=sys.stderr)
    sys.exit(1)
"""

CALLS = {
    # method: (dbus-send arguments, gdbus arguments, busctl arguments)
    "Write": (["org.zelk.Test.Write", "string:x"], ["org.zelk.Test.Write", "x"],
              ["call", "org.zelk.Test", "Write", "s", "x"]),
    "Read": (["org.zelk.Test.Read"], ["org.zelk.Test.Read"],
             ["call", "org.zelk.Test", "Read"]),
    "Get": (["org.freedesktop.DBus.Properties.Get", "string:org.zelk.Test", "string:Color"],
            ["org.freedesktop.DBus.Properties.Get", "org.zelk.Test", "Color"],
            ["get-property", "org.zelk.Test", "Color"]),
    "GetAll": (["org.freedesktop.DBus.Properties.GetAll", "string:org.zelk.Test"],
               ["org.freedesktop.DBus.Properties.GetAll", "org.zelk.Test"],
               ["call", "org.freedesktop.DBus.Properties", "GetAll", "s", "org.zelk.Test"]),
    "Set": (["org.freedesktop.DBus.Properties.Set", "string:org.zelk.Test", "string:Color",
             "variant:string:red"],
            ["org.freedesktop.DBus.Properties.Set", "org.zelk.Test", "Color", "<'red'>"],
            ["set-property", "org.zelk.Test", "Color", "s", "red"]),
    "Introspect": (["org.freedesktop.DBus.Introspectable.Introspect"],
                   ["org.freedesktop.DBus.Introspectable.Introspect"],
                   ["introspect", "--xml-interface"]),
}


def call(program, dest, method, cgroup=None, user=None):
    """Returns (allowed, output) for one call by the given client program."""
    kind = os.path.basename(program)
    send, gdbus, busctl = CALLS[method]
    if kind == "dbus-send":
        argv = [program, "--bus=" + ADDRESS, "--print-reply", "--dest=" + dest,
                "/org/zelk/Test"] + send
    elif kind == "gdbus":
        argv = [program, "call", "--address", ADDRESS, "--dest", dest,
                "--object-path", "/org/zelk/Test", "--method"] + gdbus
    elif kind == "busctl":
        head = busctl[0]
        argv = [program, "--address=" + ADDRESS, head, dest, "/org/zelk/Test"] + busctl[1:]
    else:
        argv = [program, "-c", PYTHON_CLIENT, ADDRESS, dest, method]
    result = run(argv, cgroup, user)
    return result.returncode == 0, result.stdout + result.stderr


def expect_calls(cases, label, user=None):
    for program, dest, method, allowed in cases:
        got, output = call(program, dest, method, user=user)
        check(got == allowed, "%s: %s calls %s %s: %s" % (
            label, program, dest, method, "allowed" if allowed else "denied") +
            ("" if got == allowed else " -- " + output.strip()))
        if not allowed and not got:
            check("AccessDenied" in output or "Access denied" in output or
                  "Rejected by zelk-ac" in output,
                  "%s: the denial of %s %s is an AccessDenied error" % (label, dest, method))


def expect_python_calls(cases, label):
    for program, dest, interface, member, args, allowed in cases:
        got, output = python_call(program, dest, interface, member, args, user="other")
        check(got == allowed, "%s: %s calls %s %s.%s%s: %s" % (
            label, program, dest, interface or "(no interface)", member,
            [v for _, v in args], "allowed" if allowed else "denied") +
            ("" if got == allowed else " -- " + output.strip()))


# -- who is calling -----------------------------------------------------------

# Binds one file over another in a user and mount namespace of the caller's
# own (as any user may), then runs the second path: the kernel names the
# second path as the program while the first file runs.
NS_BIND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bind_in_own_namespace.py")
# Runs a removed copy of a program, bound over a granted path in the
# caller's own namespaces, from the caller's mount namespace.
NS_DELETED = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          "deleted_in_own_namespace.py")

# Connects as itself, then forks: the parent becomes a program the policy
# grants (and waits there), the child keeps using the parent's connection.
FORK_AND_EXEC = """
import dbus, os, sys, time
bus = dbus.bus.BusConnection(sys.argv[1])
fd = bus.get_unix_fd()
os.set_inheritable(fd, True)
if os.fork() != 0:
    os.execv(sys.argv[2], [sys.argv[2], "-c", "import time; time.sleep(30)"])
time.sleep(0.5)
try:
    bus.call_blocking("org.zelk.Test", "/org/zelk/Test", "org.zelk.Test", "Write", "s", ["x"])
    verdict = "allowed"
except dbus.exceptions.DBusException as e:
    verdict = "%s: %s" % (e.get_dbus_name(), e.get_dbus_message())
with open(sys.argv[3], "w") as f:
    f.write(verdict)
"""

# The same with the bus's own protocol: authenticates, sends its Hello and a
# call without waiting, and lets the parent become the granted program right
# away; the child reads the answers.
RAW_MESSAGE = r"""
import os, socket, struct, sys
def message(serial, dest, path, iface, member, sig=b"", body=b""):
    fields = []
    def field(code, typ, value):
        data = value.encode()
        if typ == b"g":
            item = bytes([code]) + b"\x01g\x00" + bytes([len(data)]) + data + b"\x00"
        else:
            item = bytes([code]) + b"\x01" + typ + b"\x00" + struct.pack("<I", len(data)) + data + b"\x00"
        fields.append(item)
    field(1, b"o", path); field(2, b"s", iface); field(3, b"s", member); field(6, b"s", dest)
    if sig:
        field(8, b"g", sig.decode())
    array = b""
    for item in fields:
        array += b"\x00" * (-len(array) % 8) + item
    head = struct.pack("<cBBBII", b"l", 1, 0, 1, len(body), serial) + struct.pack("<I", len(array)) + array
    return head + b"\x00" * (-len(head) % 8) + body
# Authenticates on s and sends Hello, without waiting for its answer.
def hello(s):
    s.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
    assert s.recv(4096).startswith(b"OK")
    s.sendall(b"BEGIN\r\n")
    s.sendall(message(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"))
# Sends a Write call after hello(s) and says what became of it, from the
# answers to both: "denied" or "allowed".
def send_write(s):
    s.sendall(message(2, "org.zelk.Test", "/org/zelk/Test", "org.zelk.Test", "Write", b"s", struct.pack("<I", 1) + b"x\x00"))
def read_verdict(s):
    data = b""
    while (b"AccessDenied" not in data and len(data) < 4096 and
           data.count(b"l\x02") + data.count(b"l\x03") < 2):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return "denied" if b"AccessDenied" in data else "allowed"
def write_verdict(s):
    hello(s)
    send_write(s)
    return read_verdict(s)
# Stops the bus accepting new connections (64 incomplete ones stop it, as
# they stop the stock daemon); returns them, for the caller to close.
def hold_accept(path):
    import time
    held = []
    for _ in range(64):
        held.append(socket.socket(socket.AF_UNIX))
        held[-1].connect(path)
    time.sleep(0.3)
    return held
"""

RAW_FORK_AND_EXEC = RAW_MESSAGE + r"""
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
hello(s)
s.set_inheritable(True)
if os.fork() != 0:
    os.execv(sys.argv[2], [sys.argv[2], "-c", "import time; time.sleep(30)"])
send_write(s)
verdict = read_verdict(s)
with open(sys.argv[3], "w") as f:
    f.write(verdict)
"""


def fork_and_exec(script, label, attempts=1):
    for attempt in range(attempts):
        verdict = "%s/fork-exec-%d.verdict" % (WORK, attempt)
        if os.path.exists(verdict):
            os.remove(verdict)  # left by an earlier case
        spawn([client("reader", "python3"), "-c", script, SOCKET if "AUTH" in script else ADDRESS,
               client("writer", "python3"), verdict])
        wait_for(lambda: read(verdict) != "")
        check(read(verdict) != "allowed" and read(verdict) != "",
              "%s (attempt %d): the child's call on the connection is denied: %s"
              % (label, attempt + 1, read(verdict)))


def flood_identity_daemon(seconds):
    """Another user keeps the identity daemon busy with its own questions."""
    code = textwrap.dedent("""
    import os, socket, struct, time
    end = time.monotonic() + %f
    s = socket.socket(socket.AF_UNIX)
    s.connect("%s")
    while time.monotonic() < end:
        s.sendall(struct.pack("=i", os.getpid()) * 16)
        got = 0
        while got < 16:
            got += s.recv(65536).count(b"\\0") // 2
    """ % (seconds, IDENTITY_SOCKET))
    return spawn(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                  PYTHON, "-c", code])


# Another user's process with more than 1024 descriptors open makes COUNT bus
# connections: the bus asks the identity daemon about each, and each answer
# takes a full scan of the first 1024 descriptors. Says "ready" when they are
# made and keeps them until stopped.
SLOW_CONNECTIONS = """
import os, resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
held = [os.open("/dev/null", os.O_RDONLY) for _ in range(1030)]
connections = []
for _ in range(int(sys.argv[2])):
    c = socket.socket(socket.AF_UNIX)
    c.connect(sys.argv[1])
    connections.append(c)
time.sleep(0.05)
print("ready", flush=True)
time.sleep(60)
"""


# Connects from a process that exits at once, while the bus accepts no new
# connection (64 incomplete ones stop it, as they stop the stock daemon);
# then a child that got the exited process's pid becomes the granted program
# holding the connection, and the bus accepts it. Prints the pid, waits for a
# line (the pid is the next one now: the test steers it in place of an
# attacker cycling through all pids), then prints "reused" and the verdict.
PID_REUSE = RAW_MESSAGE + r"""
import time
SOCK, GRANTED = sys.argv[1:3]
held = hold_accept(SOCK)
s = socket.socket(socket.AF_UNIX)
s.set_inheritable(True)
first = os.fork()
if first == 0:
    s.connect(SOCK)
    os._exit(0)
os.waitpid(first, 0)
print(first, flush=True)
sys.stdin.readline()
second = os.fork()
if second == 0:
    if os.getpid() == first:
        os.execv(GRANTED, [GRANTED, "-c", "import time; time.sleep(30)"])
    os._exit(1)
print("reused" if second == first else "not reused", flush=True)
time.sleep(0.2)
for c in held:
    c.close()
print(write_verdict(s), flush=True)
"""


# Connects while the bus accepts no new connection (64 incomplete ones stop
# it, as they stop the stock daemon), becomes the granted program, and only
# then lets the bus accept; a child keeps the connection and prints the
# verdict of its call.
EXEC_BEFORE_ACCEPT = RAW_MESSAGE + r"""
import time
SOCK, GRANTED = sys.argv[1:3]
held = hold_accept(SOCK)
s = socket.socket(socket.AF_UNIX)
s.set_inheritable(True)
s.connect(SOCK)
if os.fork() != 0:
    os.execv(GRANTED, [GRANTED, "-c", "import time; time.sleep(30)"])
time.sleep(1)
for c in held:
    c.close()
print(write_verdict(s), flush=True)
"""


def exec_before_accept_case():
    """Any user can hold the bus's accept back, so the time between connect
    and the identity read is the caller's to choose."""
    # The granted program keeps standard output open: read the child's line.
    attacker = spawn(AS_OTHER_ARGV + [client("stranger", "python3"), "-c", EXEC_BEFORE_ACCEPT,
                                      SOCKET, client("writer", "python3")],
                     stdout=subprocess.PIPE, text=True)
    verdict = attacker.stdout.readline().strip()
    check(verdict == "denied", "exec between connect and the bus's accept, held back by the "
          "caller's own incomplete connections: the call is denied: " + verdict)
    stop(attacker)


def reused_pid_case():
    """The process that connected is gone before the bus accepts; its pid
    now names the granted program, which holds the connection."""
    attacker = spawn(AS_OTHER_ARGV + [client("stranger", "python3"), "-c", PID_REUSE, SOCKET,
                                      client("writer", "python3")],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    first = int(attacker.stdout.readline())
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(first - 1))
    attacker.stdin.write("\n")
    attacker.stdin.flush()
    check(attacker.stdout.readline().strip() == "reused",
          "the pid of the process that connected goes to the granted program")
    verdict = attacker.stdout.readline().strip()
    check(verdict == "denied", "a pid reused by the granted program before the bus accepts the "
          "connection: the call on it is denied: " + verdict)
    stop(attacker)


def exec_behind_slow_connections(attempts):
    """The bus's own identity questions, slowed down by another user's
    connections, must not widen the time a new connection has to become a
    granted program before it is identified."""
    for attempt in range(attempts):
        # Fewer than the bus's 64 incomplete connections, so that it still
        # accepts the next one.
        load = spawn(AS_OTHER_ARGV + [PYTHON, "-c", SLOW_CONNECTIONS, SOCKET, "50"],
                     stdout=subprocess.PIPE, text=True)
        check(load.stdout.readline().strip() == "ready", "another user's slow connections are made")
        fork_and_exec(RAW_FORK_AND_EXEC, "exec behind another user's slow connections, round %d"
                      % (attempt + 1))
        stop(load)


def borrowed_identity_cases():
    # A stranger's program connects, then becomes the granted program while
    # its child keeps the connection.
    fork_and_exec(FORK_AND_EXEC, "exec after connect")
    # The same right after authenticating, while another user loads the
    # identity daemon.
    flood = flood_identity_daemon(15)
    fork_and_exec(RAW_FORK_AND_EXEC, "exec right after authenticating, daemon under load", 5)
    stop(flood)
    exec_behind_slow_connections(5)
    exec_before_accept_case()
    reused_pid_case()

    # Any program bound over a granted path in the caller's own user and
    # mount namespace is not the granted program.
    evil = WORK + "/evil/python3"
    os.makedirs(os.path.dirname(evil), exist_ok=True)
    shutil.copy2(os.path.realpath(PYTHON), evil)
    probe = run([PYTHON, NS_BIND, "/bin/true", "/bin/true"], user="other")
    if probe.returncode != 0:
        cannot_run("a program bound over a granted path",
                   "no unprivileged user namespace: " + (probe.stdout + probe.stderr).strip())
    else:
        granted = client("writer", "python3")
        result = run([PYTHON, NS_BIND, evil, granted, "-c", PYTHON_CLIENT, ADDRESS,
                      "org.zelk.Test", "Write"], user="other")
        check(result.returncode != 0 and "AccessDenied" in result.stderr,
              "a program bound over a granted path in the caller's own namespaces is denied: "
              + (result.stdout + result.stderr).strip())
        # The same, with the copy removed and run from the caller's own mount
        # namespace: the kernel names the granted path with " (deleted)", as
        # for a program whose file a package upgrade replaced.
        result = run([PYTHON, NS_DELETED, evil, granted, "-c", PYTHON_CLIENT, ADDRESS,
                      "org.zelk.Test", "Write"], user="other")
        check(result.returncode != 0 and "AccessDenied" in result.stderr,
              "a removed copy bound over a granted path in the caller's own namespaces, run "
              "from the caller's mount namespace, is denied: "
              + (result.stdout + result.stderr).strip())
    # Controls, as the same other user.
    expect_calls([(client("writer", "python3"), "org.zelk.Test", "Write", True),
                  (client("reader", "python3"), "org.zelk.Test", "Write", False),
                  (client("writer", "dbus-send"), "org.zelk.Test", "Write", True)],
                 "another user", user="other")

    # An unprivileged user learns nothing about another user's processes.
    code = textwrap.dedent("""
    import socket, struct, sys
    s = socket.socket(socket.AF_UNIX)
    s.connect("%s")
    s.sendall(struct.pack("=i", int(sys.argv[1])))
    print(repr(s.recv(8192)))
    """ % IDENTITY_SOCKET)
    result = run([PYTHON, "-c", code, str(bus.pid)], user="other")
    check(result.stdout.strip() == repr(b"\0\0"),
          "another user asking who root's bus process is gets nothing: " + result.stdout.strip())
    result = run([PYTHON, "-c", code, str(os.getpid())])
    check(result.stdout.strip() != repr(b"\0\0"), "root asking gets an answer (control)")


def stopped_identity_daemon_case():
    """With the identity daemon stopped, only the connections made meanwhile
    wait, and only once; everyone else's calls go on as before."""
    pinger = textwrap.dedent("""
    import dbus, statistics, sys, time
    bus = dbus.bus.BusConnection(sys.argv[1])
    times = []
    end = time.monotonic() + float(sys.argv[2])
    while time.monotonic() < end:
        start = time.monotonic()
        bus.call_blocking("org.other.Free", "/org/zelk/Test", "org.zelk.Test", "Read", "", [])
        times.append((time.monotonic() - start) * 1000)
    times.sort()
    print("%.2f %.2f %d" % (times[len(times) // 2], times[int(len(times) * 0.99)], len(times)))
    """)

    def pings(seconds):
        return spawn(AS_OTHER_ARGV + [PYTHON, "-c", pinger, ADDRESS, str(seconds)],
                     stdout=subprocess.PIPE, text=True)

    quiet = pings(3)
    quiet_out = quiet.communicate()[0].split()
    os.kill(identity.pid, signal.SIGSTOP)
    loaded = pings(4)
    durations = []
    verdicts = []
    for _ in range(8):
        start = time.monotonic()
        got, output = call(client("writer", "dbus-send"), "org.zelk.Test", "Write")
        durations.append((time.monotonic() - start) * 1000)
        verdicts.append(got)
    loaded_out = loaded.communicate()[0].split()
    os.kill(identity.pid, signal.SIGCONT)
    print("     another user's unchecked calls, identity daemon running: p50 %s ms, p99 %s ms "
          "(%s calls); stopped: p50 %s ms, p99 %s ms (%s calls)"
          % tuple(quiet_out + loaded_out), flush=True)
    print("     checked calls on new connections while it is stopped (ms): " +
          " ".join("%.0f" % d for d in durations), flush=True)
    check(not any(verdicts), "while the identity daemon is stopped, new callers are unidentified "
          "and denied by the whitelist")
    check(max(durations[1:]) < durations[0] + 1000,
          "only the first new connection waits for the stopped daemon")
    expect_calls([(client("writer", "dbus-send"), "org.zelk.Test", "Write", True)],
                 "identity daemon continued")


# Another user's connections, made in waves from a process with more than
# 1024 descriptors open (each identity answer then takes a full scan), keep
# the identity daemon's queue of the bus's questions long. Says "ready" and
# goes on until stopped.
CONNECTION_WAVES = """
import os, resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
held = [os.open("/dev/null", os.O_RDONLY) for _ in range(1030)]
connections = []
print("ready", flush=True)
while True:
    for _ in range(60):
        c = socket.socket(socket.AF_UNIX)
        c.connect(sys.argv[1])
        connections.append(c)
    if len(connections) > 300:
        for c in connections[:150]:
            c.close()
        del connections[:150]
    time.sleep(0.05)
"""

# Connects COUNT times in turn and prints, for each, the milliseconds until
# the bus answered its Hello (3000 when it did not within 3 s).
HELLO_TIMES = RAW_MESSAGE + r"""
import time
for _ in range(int(sys.argv[2])):
    start = time.monotonic()
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    s.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\nBEGIN\r\n"
              + message(1, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "Hello"))
    s.settimeout(3)
    data = b""
    try:
        while b":1." not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    print("%.0f" % ((time.monotonic() - start) * 1000), flush=True)
    s.close()
    time.sleep(0.1)
"""


def identity_queue_case():
    """Only the connection being identified waits, and at most the time-out:
    another user who keeps the identity daemon's queue long (through the
    bus's own questions about its connections) must not hold everyone's new
    connections behind its own."""
    load = spawn(AS_OTHER_ARGV + [PYTHON, "-c", CONNECTION_WAVES, SOCKET],
                 stdout=subprocess.PIPE, text=True)
    check(load.stdout.readline().strip() == "ready", "another user's connection waves start")
    time.sleep(1)
    result = run([PYTHON, "-c", HELLO_TIMES, SOCKET, "15"], timeout=120)
    stop(load)
    times = [int(t) for t in result.stdout.split()]
    print("     Hello of root's new connections under another user's connection waves (ms): "
          + " ".join(map(str, times)), flush=True)
    # The time-out is 250 ms; the bound leaves room for a loaded machine and
    # still catches a queue that holds connections for seconds.
    check(len(times) == 15 and max(times) < 1500,
          "another user's connection waves hold no new connection beyond the identity "
          "time-out: worst %s ms" % (max(times) if times else "?"))


AS_OTHER_ARGV = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


# -- calls that must not get around a rule -------------------------------------

# Listens, as another user, for the bus's decision reports with an
# eavesdropping match (a plain one where the bus refuses that), and asks to
# become a monitor, while the test makes a call; prints what it got.
EAVESDROP_DECISIONS = """
import dbus, dbus.mainloop.glib, sys
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
got = []
try:
    bus.add_match_string("eavesdrop=true,type='signal',interface='org.qel.ZelkAc1'")
except dbus.exceptions.DBusException:  # a bus that lets no one eavesdrop
    bus.add_match_string("type='signal',interface='org.qel.ZelkAc1'")
bus.add_message_filter(lambda b, m: got.append(m.get_member()) if
                       m.get_interface() == "org.qel.ZelkAc1" else None)
try:
    bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", "asu", ([], 0))
    print("became a monitor", flush=True)
except dbus.exceptions.DBusException as e:
    print("refused:", e.get_dbus_name(), flush=True)
loop = GLib.MainLoop()
GLib.timeout_add(1500, loop.quit)
loop.run()
print("got %d" % len(got), flush=True)
"""


# Callers copied to a path that is not UTF-8.
ODD_ROLE = "odd\udcff\udcc3("


def monitor_lines(path):
    lines = []
    for text in read(path).splitlines():
        try:
            lines.append(json.loads(text))
        except ValueError:
            pass
    return lines


def monitor_case():
    """zelk-ac monitor prints the bus's own decisions, also for a caller that
    is gone before anyone could ask who it was; only monitors get them."""
    tool = os.path.join(LIBRARY_DIR, "tools", "zelk-ac", "zelk-ac")
    out, err = WORK + "/monitor.json", WORK + "/monitor.err"
    with open(out, "w") as stdout, open(err, "w") as stderr:
        monitor = spawn([tool, "monitor", "--bus", "test", "--address", ADDRESS, "--json"],
                        stdout=stdout, stderr=stderr)
    started = wait_for(lambda: "stop with Ctrl-C" in read(err))
    check(started, "monitor: it starts -- " + read(err).strip())
    if not started:
        stop(monitor)
        return
    check("the bus reports its own decisions" in read(err),
          "monitor: the enforcing bus reports its decisions: " + read(err).strip())

    # A granted program that sends its call and exits at once: judged
    # again after the fact, it would be an unidentified caller, denied.
    writer = client("writer", "dbus-send")
    run([writer, "--bus=" + ADDRESS, "--dest=org.zelk.Test", "/org/zelk/Test",
         "org.zelk.Test.Write", "string:gone"])
    got, _ = call(client("reader", "dbus-send"), "org.zelk.Test", "Write")
    check(not got, "monitor: the reader's Write is denied")
    got, _ = call(client(ODD_ROLE, "busctl"), "org.zelk.Test", "Read")
    check(not got, "monitor: a caller whose path is not UTF-8 is denied")
    # A client's forgery of the report, with its signature: not from the bus.
    run(["/usr/bin/dbus-send", "--bus=" + ADDRESS, "--type=signal", "/org/freedesktop/DBus",
         "org.qel.ZelkAc1.Decision", "string::1.999", "uint32:1", "uint32:1",
         "string:org.zelk.Test", "string:/org/zelk/Test", "string:org.zelk.Test",
         "string:Forged", "string:", "array:string:org.zelk.Test", "array:byte:47",
         "array:byte:47", "uint32:0", "string:allow", "boolean:true", "string:", "string:"])
    # Another user, eavesdropping or asking to monitor, gets no report.
    other = spawn(AS_OTHER + [PYTHON, "-c", EAVESDROP_DECISIONS, ADDRESS],
                  stdout=subprocess.PIPE, text=True)
    first = other.stdout.readline().strip()
    call(client("writer", "dbus-send"), "org.zelk.Test", "Write")
    last = other.stdout.readline().strip()
    other.wait()
    check(first.startswith("refused:") and last == "got 0",
          "monitor: another user may not monitor and gets no report: %s; %s" % (first, last))

    def line_for(member, exe):
        return next((l for l in monitor_lines(out)
                     if l.get("member") == member and l.get("exe") == exe), None)
    wait_for(lambda: line_for("Write", client("reader", "dbus-send")) is not None, 5)
    gone = line_for("Write", writer)
    check(gone is not None and gone["decision"] == "allow" and gone["decided_by"] == "bus" and
          gone["enforced"] is True and gone["identity_source"] == "bus" and
          gone["serial"] is not None and gone["pid"] is not None,
          "monitor: a caller that exited at once: the bus's allow, with who it was: %s" % gone)
    denied = line_for("Write", client("reader", "dbus-send"))
    check(denied is not None and denied["decision"] == "deny" and
          denied["decided_by"] == "bus" and denied["denied_by"] == "svc" and
          denied["library_reason"].startswith("caller exe=" + client("reader", "dbus-send")),
          "monitor: a denial with the bus's reason and rule: %s" % denied)
    def odd_line():
        return next((l for l in monitor_lines(out) if l.get("member") == "Read"), None)
    wait_for(lambda: odd_line() is not None, 5)
    odd = odd_line()
    check(odd is not None and odd["decision"] == "deny" and "/odd" in odd["exe"] and
          "\\xff" in odd["library_reason"],
          "monitor: the denial of a caller whose path is not UTF-8: %s" % odd)
    check(not any(l.get("member") == "Forged" for l in monitor_lines(out)),
          "monitor: a client's forged report is not taken for the bus's")

    # Audit mode: the bus reports the denial and that the call went on.
    switch_mode("audit")
    got, _ = call(client("reader", "gdbus"), "org.zelk.Test", "Write")
    check(got, "monitor: audit mode delivers the reader's call")
    wait_for(lambda: line_for("Write", client("reader", "gdbus")) is not None, 5)
    audited = line_for("Write", client("reader", "gdbus"))
    check(audited is not None and audited["decision"] == "deny" and
          audited["enforced"] is False,
          "monitor: in audit mode, the bus's deny that it did not enforce: %s" % audited)
    switch_mode("enforce")
    stop(monitor)


PROPS = "org.freedesktop.DBus.Properties"


def route_cases():
    services = {}
    for name, flags in (("org.zelk.Exact", ()), ("org.zelk.Globbed", ()),
                        ("org.zelk.Replace", ("--replaceable",))):
        services[name] = start_python_service(name, *flags)
    exact_unique = services["org.zelk.Exact"][1]
    W, R = client("writer", "python3"), client("reader", "python3")
    stranger = client("stranger", "python3")
    cases = []
    for program, allowed in ((stranger, False), (R, False), (W, True)):
        cases += [
            (program, "org.zelk.Exact", None, "Write", [("s", "x")], allowed),
            (program, "org.zelk.Globbed", None, "Write", [("s", "x")], allowed),
            (program, "org.zelk.Exact", None, "Set", [("s", "org.zelk.Test"), ("s", "Color"),
                                                      ("v", "red")], allowed),
            (program, exact_unique, None, "Write", [("s", "x")], allowed),
        ]
    cases += [
        # Properties naming no interface reach every interface's properties.
        (stranger, "org.zelk.Exact", PROPS, "Get", [("s", ""), ("s", "Color")], False),
        (R, "org.zelk.Exact", PROPS, "Get", [("s", ""), ("s", "Color")], True),
        (stranger, "org.zelk.Exact", PROPS, "GetAll", [], False),
        (R, "org.zelk.Exact", PROPS, "GetAll", [], True),
        (R, "org.zelk.Exact", PROPS, "Set", [("s", ""), ("s", "Color"), ("v", "red")], False),
        (W, "org.zelk.Exact", PROPS, "Set", [("s", ""), ("s", "Color"), ("v", "red")], True),
        (stranger, "org.zelk.Exact", PROPS, "Set", [], False),
        # A property of an interface no rule names is the service's own business.
        (stranger, "org.zelk.Exact", PROPS, "Get", [("s", "org.other.Iface"), ("s", "X")], True),
        # Controls: a call no rule selects; a granted caller.
        (stranger, "org.zelk.Exact", "org.other.Iface", "Anything", [], True),
        (W, "org.zelk.Globbed", "org.zelk.Test", "Read", [], True),
    ]
    expect_python_calls(cases, "routes")

    # A service that gave its name away still serves the same objects: calls
    # to its unique name stay under the name's rule.
    replaced_unique = services["org.zelk.Replace"][1]
    newcomer, newcomer_unique = start_python_service("org.zelk.Replace", "--replace")
    check(unique_name("org.zelk.Replace") == newcomer_unique, "the name was taken over")
    expect_python_calls([
        (stranger, replaced_unique, "org.zelk.Test", "Write", [("s", "x")], False),
        (W, replaced_unique, "org.zelk.Test", "Write", [("s", "x")], True),
        (stranger, "org.zelk.Replace", "org.zelk.Test", "Write", [("s", "x")], False),
    ], "name given away")
    # A connection waiting in line for a name is covered by its rule too.
    owner, _ = start_python_service("org.zelk.Queued")
    waiting, waiting_unique = start_python_service("org.zelk.Queued", "--queue")
    expect_python_calls([
        (stranger, waiting_unique, "org.zelk.Test", "Write", [("s", "x")], False),
        (W, waiting_unique, "org.zelk.Test", "Write", [("s", "x")], True),
    ], "queued for a name")
    for process in [s[0] for s in services.values()] + [newcomer, owner, waiting]:
        stop(process)


# -- the test -----------------------------------------------------------------

def main():
    global bus, bus_config_text, identity

    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.chmod(WORK, 0o755)
    install_clients(("reader", "writer", "stranger"))
    write_configuration()

    identity = start_identity_daemon()
    # A service the bus starts on demand (the activation case below); its
    # file is in place before the bus reads its service folder.
    write(WORK + "/services/org.zelk.Act.service",
          "[D-BUS Service]\nName=org.zelk.Act\nExec=%s %s org.zelk.Act %s 0\n"
          % (SERVICE, ADDRESS, WORK + "/org.zelk.Act.ready"))
    bus_config_text = bus_config("enforce")
    bus = start_bus(WORK + "/bus.conf", SOCKET, LOG)
    if not wait_for(lambda: bus_answers(SOCKET)):
        sys.exit("the patched %s did not start:\n%s" % (HOST.name, read(LOG)))
    services = [start_service(n) for n in ("org.zelk.Test", "org.zelk.Members",
                                           "org.zelk.Pattern", "org.other.Free")]
    check(logged("zelk-ac access control in enforce mode, %d rules" % RULES),
          "the bus installs the rules of the test bus")
    expect_status("at start", "enforce", RULES)

    R, W = (lambda c: client("reader", c)), (lambda c: client("writer", c))
    STOCK = "/usr/bin/dbus-send"
    test_unique = unique_name("org.zelk.Test")
    members_unique = unique_name("org.zelk.Members")
    pattern_unique = unique_name("org.zelk.Pattern")
    check(test_unique.startswith(":"), "the service has a unique name")

    cases = []
    for c in CLIENTS:
        cases += [(W(c), "org.zelk.Test", "Write", True),
                  (R(c), "org.zelk.Test", "Write", False),
                  (R(c), "org.zelk.Test", "Read", False)]
    cases += [
        (STOCK, "org.zelk.Test", "Read", False),          # no grant: whitelist
        (R("dbus-send"), "org.zelk.Test", "Get", True),    # read grant: property read
        (R("dbus-send"), "org.zelk.Test", "GetAll", True),
        (R("dbus-send"), "org.zelk.Test", "Set", False),   # ... but not a change
        (R("gdbus"), "org.zelk.Test", "Get", True),
        (R("gdbus"), "org.zelk.Test", "Set", False),
        (R("busctl"), "org.zelk.Test", "Get", True),
        (R("busctl"), "org.zelk.Test", "Set", False),
        (W("busctl"), "org.zelk.Test", "Set", True),
        (R("dbus-send"), "org.zelk.Test", "Introspect", True),
        (STOCK, "org.zelk.Test", "Introspect", False),
        # The unique name is judged like the well-known one
        (R("dbus-send"), test_unique, "Write", False),
        (W("dbus-send"), test_unique, "Write", True),
        (R("python3"), test_unique, "Write", False),
        # A member list guards only its members
        (STOCK, "org.zelk.Members", "Write", False),
        (STOCK, "org.zelk.Members", "Read", True),
        (STOCK, members_unique, "Write", False),
        # A destination pattern, by well-known and by unique name
        (R("dbus-send"), "org.zelk.Pattern", "Get", True),
        (R("dbus-send"), "org.zelk.Pattern", "Read", False),
        (STOCK, "org.zelk.Pattern", "Read", False),
        (STOCK, pattern_unique, "Read", False),
        (R("dbus-send"), pattern_unique, "Get", True),
        (R("dbus-send"), pattern_unique, "Read", False),
        (STOCK, "org.other.Free", "Write", True),
    ]
    expect_calls(cases, "enforce")

    # A program whose path is not UTF-8: the denial's text names it, and
    # neither the error nor the log line may stop the bus.
    odd = ODD_ROLE
    install_clients((odd,))
    expect_calls([(client(odd, c), "org.zelk.Test", "Write", False) for c in CLIENTS],
                 "a caller whose path is not UTF-8")
    answers = bus_answers(SOCKET)
    check(answers, "the bus answers after denying a caller whose path is not UTF-8" +
          ("" if answers else " -- its log ends: " + read(LOG)[-800:]))

    def set_denial():
        return next((l for l in read(LOG).splitlines() if "Rejected by zelk-ac" in l and
                     'member="Set"' in l), "")
    wait_for(set_denial, 5)
    line = set_denial()
    check(('destination="org.zelk.Test"' in line and 'path="/org/zelk/Test"' in line and
           'interface="org.freedesktop.DBus.Properties"' in line and
           'property_interface="org.zelk.Test"' in line and "pid=" in line and
           'sender=":' in line and
           'reason="caller exe=%s, request_perm=readwrite, caller_perm=read"' % R("dbus-send")
           in line),
          "a denial is logged with sender, pid, destination, path, interfaces, member, reason: "
          + line)

    borrowed_identity_cases()
    route_cases()
    monitor_case()

    # Activation: a call is judged before the bus starts the service it addresses.
    act_ready = WORK + "/org.zelk.Act.ready"
    expect_calls([(STOCK, "org.zelk.Act", "Read", False)], "activation")
    check(not os.path.exists(act_ready), "a denied call does not start the service")
    expect_calls([(W("dbus-send"), "org.zelk.Act", "Read", True)], "activation")
    check(os.path.exists(act_ready), "an allowed call starts it")

    # A connection whose process has exited: its pid may name another process
    # by now, so its calls are refused (here by a child that inherited it).
    verdict = WORK + "/exited.verdict"
    run([W("python3"), "-c", EXITED_CLIENT, ADDRESS, verdict])
    wait_for(lambda: read(verdict) != "")
    check("has exited" in read(verdict),
          "a call on the connection of a process that has exited is refused: " + read(verdict))

    # A packaged application: its process sits in a cgroup whose unit names its id.
    try:
        os.makedirs(CGROUP)
        app_cgroup = CGROUP
    except OSError as error:
        app_cgroup = None
        cannot_run("the packaged application", "cannot make a cgroup (%s)" % error)
    if app_cgroup:
        got, output = call(STOCK, "org.zelk.Test", "Write", cgroup=app_cgroup)
        check(got, "a process of the packaged application %s may write -- %s" % (APP_ID, output))
        got, output = call(STOCK, "org.zelk.Test", "Write")
        check(not got, "the same program outside the application may not")

    # Signals are never checked: a unicast signal reaches a receiver no one may call.
    listener = spawn([PYTHON, "-c", textwrap.dedent("""
    import dbus, dbus.mainloop.glib, sys
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    bus.request_name("org.zelk.Listen")
    loop = GLib.MainLoop()
    def got(*args):
        print("signal", flush=True)
        loop.quit()
    bus.add_signal_receiver(got, signal_name="Ping", dbus_interface="org.zelk.Test")
    print("ready", flush=True)
    GLib.timeout_add(10000, loop.quit)
    loop.run()
    """), ADDRESS], stdout=subprocess.PIPE, text=True)
    check(listener.stdout.readline().strip() == "ready", "the signal receiver is ready")
    run([STOCK, "--bus=" + ADDRESS, "--type=signal", "--dest=org.zelk.Listen",
         "/org/zelk/Test", "org.zelk.Test.Ping"])
    check(listener.stdout.readline().strip() == "signal", "a signal passes untouched")
    got, output = call(STOCK, "org.zelk.Listen", "Read")
    check(not got, "while a call to the receiver is denied")
    stop(listener)

    # Reload after a policy change, by SIGHUP and by ReloadConfig; the
    # rules are rebuilt aside and come into force a moment later.
    write_configuration(reader_grant="readwrite")
    check("enforce mode, %d rules" % RULES in reload_bus("signal"), "a changed policy is rebuilt")
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "reload (SIGHUP) grants")
    write_configuration(reader_grant="read")
    check("enforce mode" in reload_bus("method"), "and rebuilt again")
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", False)], "reload (ReloadConfig) revokes")
    # Nothing changed: nothing is rebuilt.
    check(reload_bus("method", expect_line=False) == "",
          "a reload of an unchanged configuration builds nothing")

    # A file that no longer loads at reload: the previous rules stay, all of
    # them, and the refused file is named in the bus's log.
    write_configuration(reader_grant="readwrite")
    write(ROOT + "/policy.d/broken.policy", "{ not json")
    line = reload_bus()
    check("keeping the previous %d rules" % RULES in line,
          "a reload with a broken file keeps the previous rules: " + line)
    check(logged("cannot load %s/policy.d/broken.policy" % ROOT),
          "... and logs the refused file")
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True),
                  (R("dbus-send"), "org.zelk.Test", "Write", False)], "broken file")
    expect_status("with a broken file", "enforce", RULES, [ROOT + "/policy.d/broken.policy"])
    os.remove(ROOT + "/policy.d/broken.policy")
    write_configuration(reader_grant="read")
    check("enforce mode, %d rules" % RULES in reload_bus(), "the file fixed, the rules are rebuilt")
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True)], "after a good reload")

    # Audit mode: the call is delivered and logged as one that would be refused.
    check("audit mode" in switch_mode("audit"), "audit mode comes into force")
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "audit")
    check(logged("Would be rejected by zelk-ac (audit mode)"), "audit mode logs the would-deny")
    expect_status("in audit mode", "audit", RULES)
    switch_mode("enforce")

    # The identity daemon stopped, then gone: the bus serves on, callers that
    # connect meanwhile are unidentified (the whitelist's default: deny).
    stopped_identity_daemon_case()
    identity_queue_case()
    stop(identity)
    os.remove(IDENTITY_SOCKET) if os.path.exists(IDENTITY_SOCKET) else None
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", False),
                  (STOCK, "org.other.Free", "Write", True),
                  (STOCK, "org.zelk.Members", "Read", True)], "identity daemon gone")
    check(logged("caller unidentified: the identity daemon is not reachable"),
          "the denial says why the caller is unidentified")
    identity = start_identity_daemon()
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True)], "identity daemon back")

    # The element absent: the stock behaviour, nothing is checked.
    switch_mode(None)
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "element removed")
    expect_status("without the element", "disabled", 0)

    # A missing library: enforce mode refuses to start, and says so before
    # announcing an address; audit mode runs.
    for mode, starts in (("enforce", False), ("audit", True)):
        socket = "%s/bus-%s" % (WORK, mode)
        bus_config_text = bus_config(mode, socket)
        log_path = "%s/daemon-%s.log" % (WORK, mode)
        config = "%s/bus-%s.conf" % (WORK, mode)
        write(config, bus_config_text)
        other = start_bus(config, socket, log_path, with_library=False, print_address=True)
        if starts:
            check(wait_for(lambda: bus_answers(socket)),
                  "audit mode without the library: the bus runs")
            check(wait_for(lambda: "cannot load libzelk-ac.so.1" in read(log_path), 5),
                  "... and logs why")
            stop(other)
        else:
            try:
                out, _ = other.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                out = None
            check(other.returncode not in (None, 0), "enforce mode without the library refuses to start")
            check(not out, "... without printing an address first: %r" % out)
            check(wait_for(lambda: "cannot load libzelk-ac.so.1" in read(log_path), 5),
                  "... with a clear error: " + read(log_path).strip())

    stock_host_case()

    for service in services:
        stop(service)
    # A sanitized build reports memory errors, undefined behaviour and leaks
    # (at exit) on standard error: in the daemons' logs.
    stop(bus)
    stop(identity)
    HOST.wait_stopped()
    for path in [LOG, WORK + "/daemon-audit.log", WORK + "/pidinfod.log"]:
        text = read(path)
        report = next((l for l in text.splitlines() if "Sanitizer" in l or "runtime error:" in l),
                      "")
        check(report == "", "no sanitizer report in %s: %s" % (os.path.basename(path), report))
    if failures:
        print("\n%d failed:\n  %s" % (len(failures), "\n  ".join(failures)))
        sys.exit(1)
    print("\nall cases passed")


def stock_host_case():
    """The host built without the patches, given the element: it must not
    run as if it enforced. The stock launcher warns and runs without it (the
    warning is the sign that nothing enforces); the stock daemon refuses."""
    global bus_config_text
    if HOST.stock_program is None:
        cannot_run("the stock host given the element", "no stock build named")
        return
    socket, log_path = WORK + "/bus-stock", WORK + "/stock.log"
    config = WORK + "/bus-stock.conf"
    bus_config_text = bus_config("enforce", socket)
    line = next(i for i, l in enumerate(bus_config_text.splitlines(), 1) if "<zelk-ac" in l)
    stock = start_bus(config, socket, log_path, stock=True)
    warning = HOST.stock_warning(config, line)
    if HOST.stock_starts:
        check(wait_for(lambda: bus_answers(socket)),
              "the stock host runs with the element: " + read(log_path).strip())
        check(warning in read(log_path), "... and says the element is unknown: %r in %r"
              % (warning, read(log_path).strip()))
        ready = WORK + "/stock-service.ready"
        spawn([SERVICE, "unix:path=" + socket, "org.zelk.Test", ready, "0"])
        wait_for(lambda: os.path.exists(ready))
        result = run([client("reader", "dbus-send"), "--bus=unix:path=" + socket, "--print-reply",
                      "--dest=org.zelk.Test", "/org/zelk/Test", "org.zelk.Test.Write", "string:x"])
        check(result.returncode == 0, "... and enforces nothing: a call the rules refuse goes "
              "through: " + (result.stdout + result.stderr).strip())
        stop(stock)
    else:
        try:
            stock.wait(20)
        except subprocess.TimeoutExpired:
            pass
        check(stock.returncode not in (None, 0) and warning in read(log_path),
              "the stock host refuses the element: " + read(log_path).strip())


# Connects, then leaves the connection to a child and exits; the child calls
# once the process that connected is gone and writes what it got.
EXITED_CLIENT = """
import dbus, os, sys, time
bus = dbus.bus.BusConnection(sys.argv[1])
if os.fork() != 0:
    os._exit(0)
time.sleep(0.5)
try:
    bus.call_blocking("org.zelk.Test", "/org/zelk/Test", "org.zelk.Test", "Read", "", [])
    verdict = "allowed"
except dbus.exceptions.DBusException as e:
    verdict = "%s: %s" % (e.get_dbus_name(), e.get_dbus_message())
with open(sys.argv[2], "w") as f:
    f.write(verdict)
"""

try:
    main()
finally:
    stop_all()
    HOST.cleanup()
    if os.path.isdir(CGROUP):
        os.rmdir(CGROUP)
