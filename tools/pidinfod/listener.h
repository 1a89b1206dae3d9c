// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's listening socket: either created at a path in a
// world-writable folder, or handed over by systemd's socket activation.
#ifndef ZELK_PIDINFOD_LISTENER_H
#define ZELK_PIDINFOD_LISTENER_H

#include <sys/types.h>

#include <string>

#include "common/owned_fd.h"

namespace zelk::pidinfod {

struct Listener {
    OwnedFd fd;            // non-blocking, listening
    std::string path;      // the socket's path; empty when it has none
    bool created = false;  // this daemon created the file at path
    dev_t device = 0;      // identity of the socket file at path
    ino_t inode = 0;
};

// Creates a listening socket (mode 0666) at path, whatever lies there: the
// socket is bound and listening under a fresh random name in the same
// folder first, then renamed over path in one step, which replaces a file,
// a symbolic link (never followed) or another socket, and never leaves the
// path missing. A folder at path is swapped with the new socket and so ends
// up under the random name (logged). In a sticky folder such as /tmp only
// root may replace another user's entry. Tries a few random names. Returns
// false with a message in ret_error.
bool BindListener(const std::string& path, Listener& ret_listener, std::string& ret_error);

// Takes the socket systemd passed (LISTEN_PID and LISTEN_FDS naming one
// descriptor, 3) when there is one, and clears those variables. Its path is
// watched like a created one when it names a socket owned by root. Returns 1
// when a socket was taken, 0 when none was passed, -1 with a message in
// ret_error when the passed descriptor is not a listening UNIX stream socket.
int TakeActivatedListener(Listener& ret_listener, std::string& ret_error);

enum class PathState {
    kIntact,           // the path still names the listener's socket
    kOtherRootSocket,  // another socket owned by root, on which someone listens
    kLost,             // removed, or taken by anything else
};
PathState CheckListenerPath(const Listener& listener);

// Removes the socket file at the listener's path if this daemon created it
// and it is still that file. Sockets passed by systemd are left alone.
void RemoveListenerPath(const Listener& listener);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_LISTENER_H
