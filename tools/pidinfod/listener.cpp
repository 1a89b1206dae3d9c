#include "listener.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

namespace zelk::pidinfod {
namespace {

constexpr int kActivatedFd = 3;  // SD_LISTEN_FDS_START

std::string Describe(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    return "not a socket";
}

bool MakeAddress(const std::string& path, struct sockaddr_un& ret_address) {
    if (path.empty() || path.size() >= sizeof ret_address.sun_path) return false;
    std::memset(&ret_address, 0, sizeof ret_address);
    ret_address.sun_family = AF_UNIX;
    std::memcpy(ret_address.sun_path, path.data(), path.size());
    return true;
}

// True when a process accepts connections on the socket at address (also
// when its backlog is full); false when no one listens.
bool SocketIsAnswered(const struct sockaddr_un& address) {
    OwnedFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return true;  // cannot tell: assume it is alive
    if (connect(probe.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    return errno != ECONNREFUSED;
}

std::string ErrorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool BindListener(const std::string& path, Listener& ret_listener, std::string& ret_error) {
    struct sockaddr_un address;
    if (!MakeAddress(path, address)) {
        ret_error = "socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                    " bytes: " + path;
        return false;
    }
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            ret_error = path + " exists and is " + Describe(existing.st_mode) +
                        "; refusing to start (remove it if it is not needed)";
            return false;
        }
        if (SocketIsAnswered(address)) {
            ret_error = "another process listens on " + path + "; refusing to start";
            return false;
        }
        // Left over from a daemon that died. unlink removes the name only,
        // whatever may have replaced it since.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            ret_error = ErrorText("cannot remove stale socket", path);
            return false;
        }
    } else if (errno != ENOENT) {
        ret_error = ErrorText("cannot inspect", path);
        return false;
    }

    OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        ret_error = ErrorText("cannot create socket for", path);
        return false;
    }
    // The mode comes from the umask at bind time: the file is born 0666, so
    // no chmod ever touches a path that something else may have taken.
    mode_t old_mask = umask(0111);
    int bound = bind(fd.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    int bind_errno = errno;
    umask(old_mask);
    if (bound != 0) {
        errno = bind_errno;
        ret_error = ErrorText("cannot bind", path);
        return false;
    }
    struct stat created;
    if (lstat(path.c_str(), &created) != 0 || !S_ISSOCK(created.st_mode)) {
        ret_error = ErrorText("socket vanished after bind:", path);
        return false;
    }
    if (listen(fd.get(), SOMAXCONN) != 0) {
        ret_error = ErrorText("cannot listen on", path);
        unlink(path.c_str());
        return false;
    }
    ret_listener.fd = std::move(fd);
    ret_listener.path = path;
    ret_listener.created = true;
    ret_listener.device = created.st_dev;
    ret_listener.inode = created.st_ino;
    return true;
}

int TakeActivatedListener(Listener& ret_listener, std::string& ret_error) {
    const char* listen_pid = std::getenv("LISTEN_PID");
    const char* listen_fds = std::getenv("LISTEN_FDS");
    bool for_us = listen_pid && listen_fds &&
                  std::strtol(listen_pid, nullptr, 10) == static_cast<long>(getpid());
    long count = for_us ? std::strtol(listen_fds, nullptr, 10) : 0;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!for_us) return 0;
    if (count != 1) {
        ret_error = "socket activation passed " + std::to_string(count) +
                    " sockets; expected exactly one";
        return -1;
    }
    int type = 0;
    int listening = 0;
    struct sockaddr_un address = {};
    socklen_t type_length = sizeof type;
    socklen_t listening_length = sizeof listening;
    socklen_t address_length = sizeof address;
    if (getsockopt(kActivatedFd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 ||
        getsockopt(kActivatedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_length) != 0 ||
        getsockname(kActivatedFd, reinterpret_cast<struct sockaddr*>(&address), &address_length) != 0 ||
        address.sun_family != AF_UNIX || type != SOCK_STREAM || !listening) {
        ret_error = "socket activation passed a descriptor that is not a listening UNIX stream socket";
        return -1;
    }
    int flags = fcntl(kActivatedFd, F_GETFL);
    if (flags < 0 || fcntl(kActivatedFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(kActivatedFd, F_SETFD, FD_CLOEXEC) != 0) {
        ret_error = std::string("cannot set up the activated socket: ") + std::strerror(errno);
        return -1;
    }
    ret_listener.fd.reset(kActivatedFd);
    ret_listener.path.clear();
    ret_listener.created = false;
    return 1;
}

void RemoveListenerPath(const Listener& listener) {
    if (!listener.created) return;
    struct stat current;
    if (lstat(listener.path.c_str(), &current) != 0) return;
    if (current.st_dev != listener.device || current.st_ino != listener.inode) return;
    unlink(listener.path.c_str());
}

}  // namespace zelk::pidinfod
