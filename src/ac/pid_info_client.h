// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's one connection to the process-information daemon, which
// answers for a process id the process's executable path and application id.
//
// Protocol, over the UNIX stream socket kPidInfoSocketPath
// ("/tmp/.zelk.dom", zelk_ac_constants.h): the library sends the process id
// as 4 bytes (a signed 32-bit integer in host byte order); the daemon
// answers, in one piece of at most 8192 bytes, the executable path, a NUL,
// the application id and a NUL. One connection carries any number of such
// pairs, strictly one after the other.
//
// Not thread-safe: the connection is one shared object and a query is a send
// followed by a receive on it, so the host must not run two queries at once.
#ifndef ZELK_AC_PID_INFO_CLIENT_H
#define ZELK_AC_PID_INFO_CLIENT_H

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

struct peer_t {
    int fd;                   // connected socket; -1 while none is open
    struct sockaddr_un addr;  // the address it was connected to
};

// Process-wide connection, exported; starts closed.
extern peer_t server;

// Asks the daemon who process pid is, on the connection in server (opened on
// the first query and reused; opened anew once when a send fails).
// Returns -1 when no request could be sent: no connection could be opened
// (see connect_server) or the send failed again on a fresh connection.
// Returns 0 otherwise; ret_exe_path and ret_app_id are then assigned only
// from a valid reply (its last byte NUL) and otherwise left as they were.
// A receive that fails, times out, ends the stream or yields an invalid reply
// closes the connection, so a late answer is never taken for the next one.
int get_pid_info(int pid, std::string& ret_exe_path, std::string& ret_app_id);

// Opens a connection to kPidInfoSocketPath into peer: stores the new socket in
// peer->fd and the address in peer->addr. The socket gets send and receive
// time-outs of zelk::kPidInfoTimeoutMs and is accepted only when the daemon
// on the other end runs as root. Returns 0, or -1 with peer->fd set to -1
// after reporting why in one line ("connect_server socket(): " or
// "connect_server connect(): " with the system's error text, or the refused
// peer) to the report sink below, by default to standard error.
int connect_server(peer_t* peer);

namespace zelk {

// How long a query waits for the daemon to take a connection, a request or
// to answer. The daemon answers from two small /proc reads in microseconds;
// a daemon that needs this long is stalled, and the broker's only thread
// waits this long on every checked call until it answers again.
constexpr int kPidInfoTimeoutMs = 250;

// Largest reply the library reads.
constexpr int kPidInfoMaxReply = 8192;

// Receives each line the connection reports, without its newline.
using PidInfoReportSink = void (*)(const std::string& line);

// Routes every later report of the connection to sink (nullptr restores
// standard error); returns the sink installed before. For programs that show
// the reports in their own words; the broker keeps standard error.
PidInfoReportSink SetPidInfoReportSink(PidInfoReportSink sink);

}  // namespace zelk

#endif  // ZELK_AC_PID_INFO_CLIENT_H
