// The daemon's listening socket: either bound safely at a path in a
// world-writable folder, or handed over by systemd's socket activation.
#ifndef ZELK_PIDINFOD_LISTENER_H
#define ZELK_PIDINFOD_LISTENER_H

#include <sys/types.h>

#include <string>

#include "common/owned_fd.h"

namespace zelk::pidinfod {

struct Listener {
    OwnedFd fd;              // non-blocking, listening
    std::string path;         // the socket's path, when this daemon bound it
    bool created = false;     // this daemon created the file at path
    dev_t device = 0;         // identity of the file it created
    ino_t inode = 0;
};

// Binds and listens at path with mode 0666. What already lies at the path
// decides: nothing is fine; a socket that no one answers is left over from a
// daemon that died and is removed; anything else (a live socket, a file, a
// symlink, a folder) is refused. Symlinks are never followed and no existing
// file changes mode. Returns false with a message in ret_error.
bool BindListener(const std::string& path, Listener& ret_listener, std::string& ret_error);

// Takes the socket systemd passed (LISTEN_PID and LISTEN_FDS naming one
// descriptor, 3) when there is one, and clears those variables. Returns 1
// when a socket was taken, 0 when none was passed, -1 with a message in
// ret_error when the passed descriptor is not a listening UNIX stream socket.
int TakeActivatedListener(Listener& ret_listener, std::string& ret_error);

// Removes the socket file at the listener's path if this daemon created it
// and it is still that file. Sockets passed by systemd are left alone.
void RemoveListenerPath(const Listener& listener);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_LISTENER_H
