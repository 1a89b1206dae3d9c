# SPDX-License-Identifier: LGPL-2.1-or-later
"""The hosts the end-to-end test runs on, and how each differs: how a bus is
started on a configuration and a socket, how it is asked to reload, where
its log goes, and what its stock build makes of the <zelk-ac> element.

    host = HOSTS[name](program, stock_program)
    process = host.start(config, socket, log, env)
"""
import os
import signal
import socket as sockets
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


class DbusDaemon:
    """The D-Bus daemon: one process, which logs to standard error."""

    name = "dbus-daemon"
    # org.qel.ZelkAc1.GetStatus is served by the broker only, so far.
    serves_status = False
    # The stock daemon refuses a configuration with an element it does not
    # know: it does not start.
    stock_starts = False

    def __init__(self, program, stock_program=None):
        self.program = program
        self.stock_program = stock_program or "/usr/bin/dbus-daemon"

    def start(self, config, socket, log, env, stock=False, print_address=False):
        argv = [self.stock_program if stock else self.program, "--config-file=" + config,
                "--nofork", "--nosyslog"]
        if print_address:
            argv.append("--print-address=1")
        with open(log, "w") as errors:
            return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE if print_address
                                    else subprocess.DEVNULL, stderr=errors, text=True)

    def reload(self, process):
        process.send_signal(signal.SIGHUP)

    @staticmethod
    def stock_warning(config, line):
        return "Element <zelk-ac> not allowed inside <busconfig> in configuration file"

    def wait_stopped(self):
        """The daemons stopped are gone when their processes are."""

    def cleanup(self):
        pass


class DbusBroker:
    """dbus-broker: the launcher (dbus-broker-launch) reads the configuration
    and runs the broker beside it. The launcher takes its listening socket
    from whoever starts it, as from systemd's socket unit, and connects to
    the bus it runs as a client (the scope's bus address). Both log to the
    journal only: a stand-in for the journal (journal_stand_in.py) takes
    their lines, one per bus started, into the bus's log file, beside the
    launcher's standard error, where its configuration warnings go. The
    launcher has the services the bus activates started by systemd's service
    manager on that bus: a stand-in for it (service_manager_stand_in.py)
    joins every bus started."""

    name = "dbus-broker"
    serves_status = True
    # The stock launcher only warns about an element it does not know, and
    # runs without it.
    stock_starts = True
    JOURNAL = "/run/systemd/journal/socket"

    def __init__(self, program, stock_program=None):
        self.program = program
        self.stock_program = stock_program
        self.stand_ins = []
        # The journal's folder, private to the test's mount namespace (whose
        # /tmp tests/run-in-namespace.sh mounted): never the machine's own.
        with open("/proc/self/mounts") as mounts:
            if not any(l.split()[:2] == ["zelk-test", "/tmp"] for l in mounts):
                raise SystemExit("e2e_hosts.py: run in tests/run-in-namespace.sh")
        subprocess.run(["mount", "-t", "tmpfs", "zelk-test", "/run/systemd"], check=True)
        os.makedirs(os.path.dirname(self.JOURNAL))

    def start_journal(self, log):
        if os.path.exists(self.JOURNAL):
            os.remove(self.JOURNAL)
        journal = subprocess.Popen([PYTHON, os.path.join(HERE, "journal_stand_in.py"), self.JOURNAL,
                                    log])
        self.stand_ins.append(journal)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.JOURNAL) and time.monotonic() < deadline:
            time.sleep(0.01)

    def start(self, config, socket, log, env, stock=False, print_address=False):
        open(log, "w").close()
        self.start_journal(log)
        listener = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        if os.path.exists(socket):
            os.remove(socket)
        listener.bind(socket)
        # Anyone may connect, as to a socket unit's (SocketMode=0666).
        os.chmod(socket, 0o666)
        listener.listen(128)
        env = dict(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket

        # The socket is descriptor 3, named by LISTEN_FDS and LISTEN_PID
        # (bash, which moves descriptors above 9 too).
        fd = listener.fileno()
        move = "" if fd == 3 else "exec 3<&%d %d<&-; " % (fd, fd)
        argv = ["/bin/bash", "-c", move + 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$@"', "bash",
                self.stock_program if stock else self.program,
                "--scope", "user", "--config-file", config]
        with open(log, "a") as errors:
            process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                       stderr=errors, pass_fds=(fd,), text=True)
        listener.close()
        self.stand_ins.append(subprocess.Popen(
            [PYTHON, os.path.join(HERE, "service_manager_stand_in.py"), "unix:path=" + socket],
            stderr=subprocess.DEVNULL))
        # The launcher prints no address: it has none but the socket it was
        # given.
        return process

    def reload(self, process):
        process.send_signal(signal.SIGHUP)

    @staticmethod
    def stock_warning(config, line):
        # The launcher's words for every element it does not know.
        return "Unknown element in %s +%d: zelk-ac" % (config, line)

    def wait_stopped(self, seconds=20):
        """A launcher that stops has its broker stopped (it dies with its
        parent); waits until no broker of the test runs, so that what a broker
        writes when it exits (a sanitizer's leak report) is in its log."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            brokers = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/comm" % pid) as comm:
                        brokers += [pid] if comm.read().strip() == "dbus-broker" else []
                except OSError:
                    pass
            if not brokers:
                return
            time.sleep(0.05)

    def cleanup(self):
        for stand_in in self.stand_ins:
            stand_in.terminate()
            stand_in.wait()


HOSTS = {host.name: host for host in (DbusDaemon, DbusBroker)}
