// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/daemon_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>

#include "zelk_ac_constants.h"

namespace zelk {
namespace {

// The family and the 14 bytes of the path, without a terminating NUL.
constexpr socklen_t kDaemonAddressLength = 16;
// sizeof counts the terminating NUL, hence the minus one; changing the socket path breaks the
// build until kDaemonAddressLength matches it.
static_assert(sizeof(sa_family_t) + sizeof(kPidInfoSocketPath) - 1 == kDaemonAddressLength,
              "address length is the family and the path");

bool SetTimeouts(int fd, int timeout_ms) {
    struct timeval timeout = {};
    // Milliseconds are split into seconds and microseconds: 2500 gives 2 seconds and 500000
    // microseconds.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    // The receive time-out is set only if the send one succeeded, so errno describes the call that
    // failed.
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

// The returned connection keeps its default, not-valid descriptor.
DaemonConnection Failed(DaemonConnection::Failure failure, int error_number) {
    DaemonConnection connection;
    connection.failure = failure;
    connection.error_number = error_number;
    return connection;
}

}  // namespace

DaemonConnection ConnectToDaemon(DaemonWaiting waiting, int timeout_ms) {
    using Failure = DaemonConnection::Failure;
    // CLOEXEC keeps the descriptor from passing into programs this process executes.
    int type = SOCK_STREAM | SOCK_CLOEXEC;
    if (waiting == DaemonWaiting::kNonBlocking) type |= SOCK_NONBLOCK;
    // OwnedFd closes the socket on every early return below.
    OwnedFd fd(socket(AF_UNIX, type, 0));
    if (!fd.valid()) return Failed(Failure::kSocket, errno);
    // The send time-out also bounds connect when the daemon's backlog is full.
    if (waiting == DaemonWaiting::kTimeouts && !SetTimeouts(fd.get(), timeout_ms)) {
        return Failed(Failure::kOption, errno);
    }
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path is copied without its NUL; the memset leaves the rest of sun_path zeroed, and the
    // address length excludes the terminator.
    std::memcpy(address.sun_path, kPidInfoSocketPath, sizeof kPidInfoSocketPath - 1);
    if (connect(fd.get(), reinterpret_cast<const struct sockaddr*>(&address),
                kDaemonAddressLength) != 0) {
        return Failed(Failure::kConnect, errno);
    }
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED reports the credentials the daemon had when it connected, not the connecting
    // process's own.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return Failed(Failure::kCredentials, errno);
    }
    DaemonConnection connection;
    connection.peer_uid = credentials.uid;
    // For a non-root peer fd is never moved out, so the socket closes on return while peer_uid is
    // still reported.
    if (credentials.uid != 0) {
        connection.failure = Failure::kNotRoot;
        return connection;
    }
    connection.fd = std::move(fd);
    return connection;
}

}  // namespace zelk
