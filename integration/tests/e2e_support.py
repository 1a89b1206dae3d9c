# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the end-to-end test is made of: the configuration it writes, the
processes it starts and stops, and the clients it calls with, as root or as
another user."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

WORK = "/tmp/zelk-e2e"
ROOT = "/usr/share/qel/zelk"
SOCKET = WORK + "/bus"
ADDRESS = "unix:path=" + SOCKET
LOG = WORK + "/daemon.log"
PYTHON = "/usr/bin/python3"
IDENTITY_SOCKET = "/tmp/.zelk.dom"
HERE = os.path.dirname(os.path.abspath(__file__))

# Callers that are not root run as this user.
OTHER_UID = 65534
AS_OTHER = ["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups",
            "--"]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def cannot_run(what, why):
    """A security case this machine cannot run: skipped with the reason, or,
    in CI, a failure (a case that silently does not run proves nothing)."""
    if os.environ.get("ZELK_CI"):
        check(False, "%s: cannot run here (%s)" % (what, why))
    else:
        print("skip %s: %s" % (what, why), flush=True)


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
    """The file's text; bytes that are not UTF-8 (a caller's path in a log
    line) are read as escapes."""
    try:
        with open(path, errors="backslashreplace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


# -- configuration ------------------------------------------------------------

CLIENTS = ["dbus-send", "gdbus", "busctl", "python3"]


def client(role, name):
    return "%s/%s/%s" % (WORK, role, name)


def install_clients(roles):
    """Copies each client program to WORK/<role>/<name>: a path that the
    configuration grants or does not grant."""
    for role in roles:
        os.makedirs(client(role, ""), exist_ok=True)
        for name in CLIENTS:
            source = PYTHON if name == "python3" else shutil.which(name)
            shutil.copy2(os.path.realpath(source), client(role, name))


def write_entity(name, body):
    write("%s/entity.d/%s" % (ROOT, name), json.dumps(body))


def write_policy(subject, objects):
    write("%s/policy.d/%s.policy" % (ROOT, subject), json.dumps({"policies": [{
        "subject": {"name": subject},
        "objects": [{"object": o, "operations": [p]} for o, p in objects]}]}))


def write_object(name, mode, **attrs):
    attrs["dbus_type"] = "test"
    write_entity(name + ".object", {"name": name, "type": "object", "subtype": "dbus",
                                    "attrs": attrs})
    write("%s/mode.d/%s.mode" % (ROOT, name), json.dumps({"object": name, "mode": mode}))


def bus_config(mode, socket=SOCKET):
    element = '<zelk-ac mode="%s"/>' % mode if mode else ""
    return """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>test</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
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


def library_env(library_dir, with_library=True):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if with_library:
        env["LD_LIBRARY_PATH"] = library_dir
    return env


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_all():
    for process in reversed(children):
        if process.poll() is None:
            try:
                os.kill(process.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        stop(process)


def run(argv, cgroup=None, user=None, timeout=30):
    """Runs a client to its end: as root, or as OTHER_UID with user="other",
    optionally inside a cgroup."""
    def enter_cgroup():
        with open(cgroup + "/cgroup.procs", "w") as f:
            f.write(str(os.getpid()))
    if user == "other":
        argv = AS_OTHER + argv
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                          preexec_fn=enter_cgroup if cgroup else None)


def start_python_service(name, *flags):
    ready = "%s/%s.ready" % (WORK, name)
    if os.path.exists(ready):
        os.remove(ready)
    process = spawn([PYTHON, HERE + "/python_service.py", ADDRESS, name, ready] + list(flags))
    if not wait_for(lambda: read(ready) != ""):
        sys.exit("the service %s did not start; daemon log:\n%s" % (name, read(LOG)))
    return process, read(ready)


def unique_name(name):
    result = run(["/usr/bin/dbus-send", "--bus=" + ADDRESS, "--print-reply=literal",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetNameOwner", "string:" + name])
    return result.stdout.strip()


# A python3-dbus call of any shape: with or without an interface header, and
# with any arguments (a JSON list of [signature, value] pairs).
PYTHON_CALL = """
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
dest, iface, member, args = sys.argv[2], sys.argv[3] or None, sys.argv[4], json.loads(sys.argv[5])
signature = "".join(s for s, _ in args)
try:
    bus.call_blocking(dest, "/org/zelk/Test", iface, member, signature, [v for _, v in args])
except dbus.exceptions.DBusException as e:
    print(e.get_dbus_name(), e.get_dbus_message(), file=sys.stderr)
    sys.exit(1)
"""


def python_call(program, dest, interface, member, args=(), user=None):
    """Returns (allowed, output); allowed is False only for an access denial."""
    result = run([program, "-c", PYTHON_CALL, ADDRESS, dest, interface or "", member,
                  json.dumps(list(args))], user=user)
    output = result.stdout + result.stderr
    return "AccessDenied" not in output, output
