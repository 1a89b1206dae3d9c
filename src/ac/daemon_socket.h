// SPDX-License-Identifier: LGPL-2.1-or-later
// A connection to the identity daemon's socket (kPidInfoSocketPath), believed
// only when the daemon on the other end runs as root: the socket lies in a
// world-writable folder, where anyone may have bound it while the daemon was
// down.
#ifndef ZELK_AC_DAEMON_SOCKET_H
#define ZELK_AC_DAEMON_SOCKET_H

#include <sys/types.h>

#include "common/owned_fd.h"

namespace zelk {

struct DaemonConnection {
    enum class Failure {
        kNone,
        kSocket,       // no socket could be made (error_number)
        kOption,       // a socket option could not be set (error_number)
        kConnect,      // connect failed (error_number); EAGAIN: backlog full
        kCredentials,  // the peer's credentials could not be read (error_number)
        kNotRoot,      // the peer runs as peer_uid, not root
    };
    OwnedFd fd;  // valid when failure is kNone
    Failure failure = Failure::kNone;
    int error_number = 0;
    uid_t peer_uid = 0;
};

// How a connection waits for the daemon.
enum class DaemonWaiting {
    kTimeouts,     // blocking, with send and receive time-outs of timeout_ms
    kNonBlocking,  // never waits; a full backlog fails at once with EAGAIN
};

// Connects to the daemon. All descriptors are close-on-exec: a child the host
// starts must not read answers meant for it.
DaemonConnection ConnectToDaemon(DaemonWaiting waiting, int timeout_ms);

}  // namespace zelk

#endif  // ZELK_AC_DAEMON_SOCKET_H
