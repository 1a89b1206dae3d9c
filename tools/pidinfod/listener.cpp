// SPDX-License-Identifier: LGPL-2.1-or-later
#include "listener.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

#ifndef RENAME_EXCHANGE
// Creates or adopts the daemon's listening UNIX socket and watches its path. BindListener binds
// under a random temporary name next to the path and renames it into place, retrying on name
// clashes. TakeActivatedListener adopts descriptor 3 from socket activation. CheckListenerPath
// compares what is now at the path with the device and inode recorded. RemoveListenerPath unlinks
// only a socket this code created and that is still there.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace zelk::pidinfod {
namespace {

constexpr int kActivatedFd = 3;  // SD_LISTEN_FDS_START
constexpr int kAttempts = 5;
constexpr size_t kRandomBytes = 6;
// "." and two hex digits per random byte, after the path.
constexpr size_t kTemporarySuffix = 1 + 2 * kRandomBytes;

bool MakeAddress(const std::string& path, struct sockaddr_un& ret_address) {
    // The path needs room for a terminating NUL; the memset leaves one after the copied bytes.
    if (path.empty() || path.size() >= sizeof ret_address.sun_path) return false;
    std::memset(&ret_address, 0, sizeof ret_address);
    ret_address.sun_family = AF_UNIX;
    std::memcpy(ret_address.sun_path, path.data(), path.size());
    return true;
}

std::string ErrorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A name next to path that no one can guess: path, a dot, 12 hex digits.
bool TemporaryName(const std::string& path, std::string& ret_name) {
    unsigned char bytes[kRandomBytes];
    // A short read from getrandom counts as failure, so a name is never built from partly filled
    // bytes.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    std::string name = path + ".";
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    ret_name.swap(name);
    return true;
}

// True when a process accepts connections on the socket at path (also when
// its backlog is full); false when no one listens.
bool SocketIsAnswered(const std::string& path) {
    struct sockaddr_un address;
    if (!MakeAddress(path, address)) return false;
    OwnedFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return true;  // cannot tell: assume it is alive
    if (connect(probe.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) ==
        0) {
        return true;
    }
    // ECONNREFUSED (a socket file no one listens on) and ENOENT (no file) mean unanswered. Any
    // other error, such as a full backlog on a non-blocking connect, counts as answered.
    return errno != ECONNREFUSED && errno != ENOENT;
}

enum class Attempt { kDone, kRetry, kFailed };

// One try of BindListener under the name temporary.
Attempt PlaceSocket(const std::string& path, const std::string& temporary, Listener& ret_listener,
                    std::string& ret_error) {
    struct sockaddr_un address;
    MakeAddress(temporary, address);
    OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        ret_error = ErrorText("cannot create socket for", path);
        return Attempt::kFailed;
    }
    // The mode comes from the umask at bind time: the file is born 0666, so
    // no chmod ever touches a path that something else may have taken.
    mode_t old_mask = umask(0111);
    int bound = bind(fd.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    // errno is saved before umask is restored, so the error reported is bind's own.
    int bind_errno = errno;
    umask(old_mask);
    if (bound != 0) {
        errno = bind_errno;
        ret_error = ErrorText("cannot bind", temporary);
        // EADDRINUSE means something already has the temporary name, so another random name is
        // tried.
        return bind_errno == EADDRINUSE ? Attempt::kRetry : Attempt::kFailed;
    }
    struct stat created;
    // The name is checked to still be a socket before its device and inode are recorded. If it was
    // removed or replaced, another name is tried.
    if (lstat(temporary.c_str(), &created) != 0 || !S_ISSOCK(created.st_mode)) {
        ret_error = "socket vanished after bind: " + temporary;
        return Attempt::kRetry;
    }
    if (listen(fd.get(), SOMAXCONN) != 0) {
        ret_error = ErrorText("cannot listen on", temporary);
        // Only the temporary name is unlinked here; the descriptor is closed by OwnedFd on return.
        unlink(temporary.c_str());
        return Attempt::kFailed;
    }
    // rename replaces whatever name is at path in one step and follows no
    // symbolic link; it cannot replace a folder, which is swapped instead.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // These errors are taken to mean a folder is at the path. RENAME_EXCHANGE then swaps it
        // with the socket, leaving the folder under the temporary name.
        bool folder = errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST;
        if (!folder ||
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
            ret_error = ErrorText("cannot move the socket to", path);
            unlink(temporary.c_str());
            return Attempt::kRetry;
        }
        zelk::LogMessage(LOG_WARNING, "moved the folder that was at %s to %s", path.c_str(),
                         temporary.c_str());
    }
    // created is set true so RemoveListenerPath may unlink this file later. The device and inode
    // are those of the bound socket, which the rename keeps.
    ret_listener.fd = std::move(fd);
    ret_listener.path = path;
    ret_listener.created = true;
    ret_listener.device = created.st_dev;
    ret_listener.inode = created.st_ino;
    return Attempt::kDone;
}

}  // namespace

bool BindListener(const std::string& path, Listener& ret_listener, std::string& ret_error) {
    struct sockaddr_un address;
    // On Linux sun_path has 108 bytes, so the path may have at most 94, leaving room for the
    // 13-byte suffix and the NUL.
    if (path.empty() || path.size() + kTemporarySuffix >= sizeof address.sun_path) {
        ret_error = "socket path must have 1 to " +
                    std::to_string(sizeof address.sun_path - 1 - kTemporarySuffix) +
                    " bytes: " + path;
        return false;
    }
    std::string error;
    // kRetry tries a new random name. kFailed, or a failure to get random bytes, stops at once.
    // After kAttempts tries, the last error is reported.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string temporary;
        if (!TemporaryName(path, temporary)) {
            error = ErrorText("no random name for a socket next to", path);
            break;
        }
        Attempt result = PlaceSocket(path, temporary, ret_listener, error);
        if (result == Attempt::kDone) return true;
        if (result == Attempt::kFailed) break;
    }
    ret_error = error;
    return false;
}

int TakeActivatedListener(Listener& ret_listener, std::string& ret_error) {
    const char* listen_pid = std::getenv("LISTEN_PID");
    const char* listen_fds = std::getenv("LISTEN_FDS");
    // LISTEN_PID must equal this process's pid; otherwise the variables were inherited and meant
    // for another process.
    bool for_us = listen_pid && listen_fds &&
                  std::strtol(listen_pid, nullptr, 10) == static_cast<long>(getpid());
    long count = for_us ? std::strtol(listen_fds, nullptr, 10) : 0;
    // The variables are unset in every case, so programs started later do not inherit them.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    // 0 tells the caller no socket was passed, so it binds its own.
    if (!for_us) return 0;
    if (count != 1) {
        ret_error =
            "socket activation passed " + std::to_string(count) + " sockets; expected exactly one";
        return -1;
    }
    int type = 0;
    int listening = 0;
    struct sockaddr_un address = {};
    socklen_t type_length = sizeof type;
    socklen_t listening_length = sizeof listening;
    socklen_t address_length = sizeof address;
    // getsockopt and getsockname fail on a descriptor 3 that is not a socket; the address family,
    // type and listening state must also match.
    if (getsockopt(kActivatedFd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 ||
        getsockopt(kActivatedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_length) != 0 ||
        getsockname(kActivatedFd, reinterpret_cast<struct sockaddr*>(&address), &address_length) !=
            0 ||
        address.sun_family != AF_UNIX || type != SOCK_STREAM || !listening) {
        ret_error =
            "socket activation passed a descriptor that is not a listening UNIX stream socket";
        return -1;
    }
    // F_SETFD sets the descriptor flags to exactly FD_CLOEXEC.
    int flags = fcntl(kActivatedFd, F_GETFL);
    if (flags < 0 || fcntl(kActivatedFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(kActivatedFd, F_SETFD, FD_CLOEXEC) != 0) {
        ret_error = std::string("cannot set up the activated socket: ") + std::strerror(errno);
        return -1;
    }
    ret_listener.fd.reset(kActivatedFd);
    ret_listener.path.clear();
    // created stays false, so RemoveListenerPath never unlinks a socket it did not make.
    ret_listener.created = false;
    // A socket with a name in the file system (not an abstract one) is
    // watched at its path; it is taken for the passed one when it is a
    // socket owned by root.
    const size_t name_length = address_length > offsetof(struct sockaddr_un, sun_path)
                                   ? address_length - offsetof(struct sockaddr_un, sun_path)
                                   : 0;
    // A leading NUL marks an abstract name, which has no file to watch.
    if (name_length > 0 && address.sun_path[0] != '\0') {
        ret_listener.path.assign(address.sun_path, strnlen(address.sun_path, name_length));
        struct stat named;
        // A file that is not a root-owned socket leaves device and inode as they were.
        if (lstat(ret_listener.path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode) &&
            named.st_uid == 0) {
            ret_listener.device = named.st_dev;
            ret_listener.inode = named.st_ino;
        }
    }
    // 1 tells the caller the passed socket was taken.
    return 1;
}

PathState CheckListenerPath(const Listener& listener) {
    struct stat current;
    if (lstat(listener.path.c_str(), &current) != 0) return PathState::kLost;
    // An inode of 0 means nothing was recorded, so this branch never matches.
    if (listener.inode != 0 && current.st_dev == listener.device &&
        current.st_ino == listener.inode) {
        return PathState::kIntact;
    }
    // Any other file at the path counts only when it is a root-owned socket that some process
    // answers.
    if (S_ISSOCK(current.st_mode) && current.st_uid == 0 && SocketIsAnswered(listener.path)) {
        return PathState::kOtherRootSocket;
    }
    return PathState::kLost;
}

void RemoveListenerPath(const Listener& listener) {
    // An activated socket is left for whoever passed it.
    if (!listener.created) return;
    struct stat current;
    if (lstat(listener.path.c_str(), &current) != 0) return;
    // A file that is no longer the one created, such as a newer socket at the path, is left in
    // place.
    if (current.st_dev != listener.device || current.st_ino != listener.inode) return;
    unlink(listener.path.c_str());
}

}  // namespace zelk::pidinfod
