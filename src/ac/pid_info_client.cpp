// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/pid_info_client.h"

#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ac/daemon_socket.h"
#include "common/visibility.h"
#include "zelk_ac_constants.h"

// Starts closed: fd -1 and a zeroed address.
peer_t server = {-1, {}};

namespace {

// Process-wide and unlocked; null sends reports to standard error.
ZELK_INTERNAL zelk::PidInfoReportSink g_report_sink = nullptr;

void Report(const std::string& line) {
    if (g_report_sink != nullptr) {
        try {
            // Exceptions from the sink are swallowed so the caller never sees them.
            g_report_sink(line);
        } catch (...) {
            // A failing sink must not turn a report into an error.
        }
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// What perror(what) would print, to the report sink.
void ReportError(const char* what, int error) {
    try {
        Report(std::string(what) + ": " + std::strerror(error));
    } catch (...) {
        // No memory for the text: the report is lost, not the query.
    }
}

// Leaves fd at -1, so a second call closes nothing and the next query reconnects.
void ClosePeer(peer_t* peer) {
    if (peer->fd >= 0) close(peer->fd);
    peer->fd = -1;
}

bool SendRequest(int fd, int pid) {
    // MSG_NOSIGNAL turns a closed daemon end into a failed send instead of SIGPIPE. A short send
    // also counts as failure.
    return send(fd, &pid, sizeof pid, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof pid);
}

}  // namespace

int connect_server(peer_t* peer) {
    using Failure = zelk::DaemonConnection::Failure;
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path is copied without its NUL; the zeroed address ends it.
    std::memcpy(address.sun_path, kPidInfoSocketPath, sizeof kPidInfoSocketPath - 1);
    peer->addr = address;
    peer->fd = -1;
    zelk::DaemonConnection connection =
        zelk::ConnectToDaemon(zelk::DaemonWaiting::kTimeouts, zelk::kPidInfoTimeoutMs);
    switch (connection.failure) {
        case Failure::kNone:
            peer->fd = connection.fd.release();
            return 0;
        case Failure::kSocket:
            ReportError("connect_server socket()", connection.error_number);
            break;
        case Failure::kOption:
            ReportError("connect_server setsockopt()", connection.error_number);
            break;
        case Failure::kConnect:
            ReportError("connect_server connect()", connection.error_number);
            // Only a connect failure leaves errno set to the connection's error for the caller.
            errno = connection.error_number;
            break;
        case Failure::kCredentials:
            ReportError("connect_server getsockopt(SO_PEERCRED)", connection.error_number);
            break;
        case Failure::kNotRoot:
            // Building the text allocates; if that fails, only the report is lost.
            try {
                Report("connect_server: peer runs as uid " + std::to_string(connection.peer_uid) +
                       ", not root; refused");
            } catch (...) {
            }
            break;
    }
    return -1;
}

zelk::PidInfoReportSink zelk::SetPidInfoReportSink(PidInfoReportSink sink) {
    const PidInfoReportSink previous = g_report_sink;
    g_report_sink = sink;
    return previous;
}

int get_pid_info(int pid, std::string& ret_exe_path, std::string& ret_app_id) {
    // No connection yet, or a send that failed on an old one: reconnect once and send again.
    if (server.fd < 0 || !SendRequest(server.fd, pid)) {
        ClosePeer(&server);
        if (connect_server(&server) != 0) return -1;
        if (!SendRequest(server.fd, pid)) {
            ClosePeer(&server);
            return -1;
        }
    }

    char reply[zelk::kPidInfoMaxReply];
    std::memset(reply, 0, sizeof reply);
    ssize_t received = recv(server.fd, reply, sizeof reply, 0);
    // Zero means the daemon closed the stream, and negative includes a time-out. Both return 0
    // with the outputs untouched.
    if (received <= 0 || reply[received - 1] != '\0') {
        // Whatever the daemon still sends on this connection would answer
        // this request, not the next one: start the next query afresh.
        ClosePeer(&server);
        return 0;
    }

    size_t length = static_cast<size_t>(received);
    // The first NUL lies within the received bytes, because the last byte is NUL. For
    // "/usr/bin/x\0app\0", received is 15 and path_end 10, so app_id is read from offset 11 as
    // "app". For "/usr/bin/x\0" alone, app_id stays empty.
    size_t path_end = std::strlen(reply);
    std::string exe_path(reply, path_end);
    std::string app_id;
    if (path_end + 1 < length) app_id.assign(reply + path_end + 1);
    // The outputs change only after both strings are built.
    ret_exe_path.swap(exe_path);
    ret_app_id.swap(app_id);
    return 0;
}
