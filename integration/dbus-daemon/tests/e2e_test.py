#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The patched dbus-daemon enforcing zelk-ac rules, end to end.

Runs as root in the private namespace of tests/run-in-namespace.sh (fresh
configuration roots and /tmp): the patched daemon on its own socket and
configuration, the real identity daemon on the library's socket, small real
services, and real clients (dbus-send, gdbus, busctl, python3-dbus), each
copied to a path that the configuration grants or does not grant.

    e2e_test.py DBUS_DAEMON LIBRARY_DIR ZELK_PIDINFOD BUS_TEST_SERVICE
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time

DAEMON, LIBRARY_DIR, PIDINFOD, SERVICE = sys.argv[1:5]
WORK = "/tmp/zelk-e2e"
ROOT = "/usr/share/qel/zelk"
SOCKET = WORK + "/bus"
ADDRESS = "unix:path=" + SOCKET
LOG = WORK + "/daemon.log"
PYTHON = "/usr/bin/python3"
APP_ID = "org.zelk.App"
CGROUP = ("/sys/fs/cgroup/unified/user.slice/user-0.slice/app.slice/"
          "app-test-" + APP_ID + "-1.scope")

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(condition, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


# -- configuration ------------------------------------------------------------

CLIENTS = ["dbus-send", "gdbus", "busctl", "python3"]


def client(role, name):
    return "%s/%s/%s" % (WORK, role, name)


def write_entity(name, body):
    write("%s/entity.d/%s" % (ROOT, name), json.dumps(body))


def write_policy(subject, objects):
    write("%s/policy.d/%s.policy" % (ROOT, subject), json.dumps({"policies": [{
        "subject": {"name": subject},
        "objects": [{"object": o, "operations": [p]} for o, p in objects]}]}))


# Services no test calls (see write_configuration); the test bus has five
# rules of its own besides.
FILLERS = 200
RULES = 5 + FILLERS


def write_object(name, mode, **attrs):
    attrs["dbus_type"] = "test"
    write_entity(name + ".object", {"name": name, "type": "object", "subtype": "dbus",
                                    "attrs": attrs})
    write("%s/mode.d/%s.mode" % (ROOT, name), json.dumps({"object": name, "mode": mode}))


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
    for role in ("reader", "writer"):
        write_entity(role + ".subject", {
            "name": role, "type": "subject", "subtype": "exe",
            "attrs": {"exes": [client(role, c) for c in CLIENTS]}})
    write_entity("app.subject", {"name": "app", "type": "subject",
                                 "subtype": "quorvane-package",
                                 "attrs": {"quorvane_applicationid": APP_ID}})
    # Services no test calls, enough of them that the library reads the
    # folder on helper threads inside the bus.
    for i in range(FILLERS):
        write_entity("filler%03d.object" % i, {
            "name": "filler%03d" % i, "type": "object", "subtype": "dbus",
            "attrs": {"dbus_type": "test", "dbus_destination": "org.zelk.Filler%03d" % i}})
    write_policy("reader", [("svc", reader_grant), ("pattern", "read")])
    write_policy("writer", [("svc", "readwrite"), ("act", "readwrite")])
    write_policy("app", [("svc", "readwrite")])


def bus_config(mode, socket=SOCKET):
    element = '<zelk-ac mode="%s"/>' % mode if mode else ""
    return """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>test</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <servicedir>%s/services</servicedir>
  %s
</busconfig>
""" % (socket, WORK, element)


# -- processes ----------------------------------------------------------------

children = []


def spawn(argv, env=None, **kwargs):
    process = subprocess.Popen(argv, env=env, **kwargs)
    children.append(process)
    return process


def library_env(with_library=True):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if with_library:
        env["LD_LIBRARY_PATH"] = LIBRARY_DIR
    return env


def start_bus(config, socket, log, with_library=True):
    write(config, bus_config_text)
    return spawn([DAEMON, "--config-file=" + config, "--nofork", "--nosyslog"],
                 env=library_env(with_library), stdout=subprocess.DEVNULL,
                 stderr=open(log, "w"))


def start_identity_daemon():
    process = spawn([PIDINFOD, "--log-stderr"], stderr=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists("/tmp/.zelk.dom")):
        sys.exit("the identity daemon did not start")
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_service(name):
    ready = "%s/%s.ready" % (WORK, name)
    process = spawn([SERVICE, ADDRESS, name, ready, "0"])
    if not wait_for(lambda: os.path.exists(ready)):
        sys.exit("the service %s did not start; daemon log:\n%s" % (name, read(LOG)))
    return process


def reload_bus(how="signal"):
    before = read(LOG).count("zelk-ac access control") + read(LOG).count("cannot rebuild")
    if how == "signal":
        bus.send_signal(signal.SIGHUP)
    else:
        run([client("writer", "dbus-send"), "--bus=" + ADDRESS, "--print-reply",
             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ReloadConfig"])
    wait_for(lambda: read(LOG).count("zelk-ac access control") +
             read(LOG).count("cannot rebuild") > before)


def run(argv, cgroup=None):
    def enter_cgroup():
        with open(cgroup + "/cgroup.procs", "w") as f:
            f.write(str(os.getpid()))
    return subprocess.run(argv, capture_output=True, text=True, timeout=30,
                          preexec_fn=enter_cgroup if cgroup else None)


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


def call(program, dest, method, cgroup=None):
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
    result = run(argv, cgroup)
    return result.returncode == 0, result.stdout + result.stderr


def unique_name(name):
    result = run(["/usr/bin/dbus-send", "--bus=" + ADDRESS, "--print-reply=literal",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetNameOwner", "string:" + name])
    return result.stdout.strip()


def expect_calls(cases, label):
    for program, dest, method, allowed in cases:
        got, output = call(program, dest, method)
        check(got == allowed, "%s: %s calls %s %s: %s" % (
            label, program, dest, method, "allowed" if allowed else "denied") +
            ("" if got == allowed else " -- " + output.strip()))
        if not allowed and not got:
            check("AccessDenied" in output or "Access denied" in output or
                  "Rejected by zelk-ac" in output,
                  "%s: the denial of %s %s is an AccessDenied error" % (label, dest, method))


# -- the test -----------------------------------------------------------------

def main():
    global bus, bus_config_text, identity

    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for role in ("reader", "writer"):
        os.makedirs(client(role, ""), exist_ok=True)
        for name in CLIENTS:
            source = PYTHON if name == "python3" else shutil.which(name)
            shutil.copy2(os.path.realpath(source), client(role, name))
    write_configuration()

    identity = start_identity_daemon()
    bus_config_text = bus_config("enforce")
    bus = start_bus(WORK + "/bus.conf", SOCKET, LOG)
    if not wait_for(lambda: os.path.exists(SOCKET)):
        sys.exit("the patched daemon did not start:\n" + read(LOG))
    services = [start_service(n) for n in ("org.zelk.Test", "org.zelk.Members",
                                           "org.zelk.Pattern", "org.other.Free")]
    check("zelk-ac access control in enforce mode, %d rules" % RULES in read(LOG),
          "the daemon installs the rules of the test bus")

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

    log = read(LOG)
    line = next((l for l in log.splitlines() if "Rejected by zelk-ac" in l and
                 'member="Set"' in l), "")
    check(('destination="org.zelk.Test"' in line and 'path="/org/zelk/Test"' in line and
           'interface="org.zelk.Test"' in line and "pid=" in line and 'sender=":' in line and
           'reason="caller exe=%s, request_perm=readwrite, caller_perm=read"' % R("dbus-send")
           in line),
          "a denial is logged with sender, pid, destination, path, interface, member, reason: "
          + line)

    # Activation: a call is judged before the bus starts the service it addresses.
    act_ready = WORK + "/org.zelk.Act.ready"
    write(WORK + "/services/org.zelk.Act.service",
          "[D-BUS Service]\nName=org.zelk.Act\nExec=%s %s org.zelk.Act %s 0\n"
          % (SERVICE, ADDRESS, act_ready))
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
        print("skip the packaged application: cannot make a cgroup (%s)" % error)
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
    got = run([STOCK, "--bus=" + ADDRESS, "--type=signal", "--dest=org.zelk.Listen",
               "/org/zelk/Test", "org.zelk.Test.Ping"])
    check(listener.stdout.readline().strip() == "signal", "a signal passes untouched")
    got, output = call(STOCK, "org.zelk.Listen", "Read")
    check(not got, "while a call to the receiver is denied")
    stop(listener)

    # Reload after a policy change, by SIGHUP and by ReloadConfig.
    write_configuration(reader_grant="readwrite")
    reload_bus("signal")
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "reload (SIGHUP) grants")
    write_configuration(reader_grant="read")
    reload_bus("method")
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", False)], "reload (ReloadConfig) revokes")

    # A broken file at reload: the library leaves it out, the rules stay.
    write(ROOT + "/policy.d/broken.policy", "{ not json")
    reload_bus()
    last = [l for l in read(LOG).splitlines() if "zelk-ac access control in" in l][-1]
    check("enforce mode, %d rules" % RULES in last,
          "a reload with a broken file keeps the rules: " + last)
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True),
                  (R("dbus-send"), "org.zelk.Test", "Write", False)], "broken file")
    os.remove(ROOT + "/policy.d/broken.policy")

    # A rule text the bus cannot parse: the rebuild fails, the previous rules stay
    # and the calls they select are refused until a reload succeeds (here: every
    # call but those to the bus, since the pattern rule selects every call).
    write_object("bad", "blacklist", dbus_destination="org.zelk.Bad,x=y,z")
    reload_bus()
    if "cannot rebuild the rules" in read(LOG):
        expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", False)], "failed rebuild")
        check(unique_name("org.zelk.Test") == test_unique, "the bus itself still answers")
        check("could not be rebuilt" in read(LOG), "the refusal names the failed rebuild")
    else:
        print("skip the failed rebuild: the library refuses the entity itself")
    os.remove(ROOT + "/entity.d/bad.object")
    os.remove(ROOT + "/mode.d/bad.mode")
    reload_bus()
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True)], "after a good reload")

    # Audit mode: the call is delivered and logged as one that would be refused.
    bus_config_text = bus_config("audit")
    write(WORK + "/bus.conf", bus_config_text)
    reload_bus()
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "audit")
    check("Would be rejected by zelk-ac (audit mode)" in read(LOG), "audit mode logs the would-deny")
    bus_config_text = bus_config("enforce")
    write(WORK + "/bus.conf", bus_config_text)
    reload_bus()

    # The identity daemon stopped: the bus serves on, the library decides without
    # an identity (the whitelist's default: deny).
    stop(identity)
    os.remove("/tmp/.zelk.dom") if os.path.exists("/tmp/.zelk.dom") else None
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", False),
                  (STOCK, "org.other.Free", "Write", True),
                  (STOCK, "org.zelk.Members", "Read", True)], "identity daemon stopped")
    identity = start_identity_daemon()
    expect_calls([(W("dbus-send"), "org.zelk.Test", "Write", True)], "identity daemon back")

    # The element absent: the stock behaviour, nothing is checked.
    bus_config_text = bus_config(None)
    write(WORK + "/bus.conf", bus_config_text)
    reload_bus_before = read(LOG).count("disabled")
    bus.send_signal(signal.SIGHUP)
    wait_for(lambda: read(LOG).count("disabled") > reload_bus_before)
    expect_calls([(R("dbus-send"), "org.zelk.Test", "Write", True)], "element removed")

    # A missing library: enforce mode refuses to start, audit mode runs.
    for mode, starts in (("enforce", False), ("audit", True)):
        socket = "%s/bus-%s" % (WORK, mode)
        bus_config_text = bus_config(mode, socket)
        log_path = "%s/daemon-%s.log" % (WORK, mode)
        other = start_bus("%s/bus-%s.conf" % (WORK, mode), socket, log_path, with_library=False)
        if starts:
            check(wait_for(lambda: os.path.exists(socket)),
                  "audit mode without the library: the bus runs")
            check("cannot load libzelk-ac.so.1" in read(log_path), "... and logs why")
            stop(other)
        else:
            try:
                status = other.wait(20)
            except subprocess.TimeoutExpired:
                status = None
            check(status not in (None, 0), "enforce mode without the library refuses to start")
            check("cannot load libzelk-ac.so.1" in read(log_path),
                  "... with a clear error: " + read(log_path).strip())

    if failures:
        print("\n%d failed:\n  %s" % (len(failures), "\n  ".join(failures)))
        sys.exit(1)
    print("\nall cases passed")


try:
    main()
finally:
    for process in reversed(children):
        stop(process)
    if os.path.isdir(CGROUP):
        os.rmdir(CGROUP)
