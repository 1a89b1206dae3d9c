#include "server.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <cstring>

namespace zelk::pidinfod {
namespace {

// Descriptors kept free for the listener, epoll, signals, the log and the
// /proc files read while answering.
constexpr rlim_t kReservedFds = 32;
constexpr int kAcceptsPerWake = 64;
constexpr int kEventsPerWait = 64;

uid_t PeerUid(int fd) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return static_cast<uid_t>(-1);
    return credentials.uid;
}

// Raises the soft descriptor limit to the hard one and returns how many
// clients fit under it.
size_t ConnectionCapacity() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReservedFds;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
    return usable > kReservedFds * 2 ? static_cast<size_t>(usable - kReservedFds) : 1;
}

}  // namespace

Server::Server(Listener& listener, ReplyFunction reply) : listener_(listener), reply_(reply) {}

bool Server::Init(std::string& ret_error) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
        ret_error = std::string("cannot block signals: ") + std::strerror(errno);
        return false;
    }
    // A client that vanishes mid-reply must not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    signals_.reset(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!signals_.valid() || !epoll_.valid() || !Watch(signals_.get(), EPOLLIN) ||
        !Watch(listener_.fd.get(), EPOLLIN)) {
        ret_error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    max_connections_ = ConnectionCapacity();
    return true;
}

bool Server::Watch(int fd, uint32_t events) {
    struct epoll_event event = {};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Server::Run(std::string& ret_error) {
    struct epoll_event events[kEventsPerWait];
    for (;;) {
        int ready = epoll_wait(epoll_.get(), events, kEventsPerWait, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ret_error = std::string("epoll_wait: ") + std::strerror(errno);
            return false;
        }
        for (int i = 0; i < ready; ++i) {
            int fd = events[i].data.fd;
            if (fd == signals_.get()) {
                struct signalfd_siginfo info;
                if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                    info.ssi_signo != SIGHUP) {
                    return true;
                }
            } else if (fd == listener_.fd.get()) {
                AcceptClients();
            } else {
                Serve(fd);
            }
        }
    }
}

void Server::AcceptClients() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        int client = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            Admit(OwnedFd(client));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: take no more until a client leaves, instead of
        // waking again and again for a connection that cannot be taken.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            PauseListener(true);
        }
        return;
    }
}

void Server::Admit(OwnedFd client) {
    uid_t uid = PeerUid(client.get());
    size_t& held = per_user_[uid];
    if (held >= kMaxConnectionsPerUser || connections_.size() >= max_connections_) {
        if (held == 0) per_user_.erase(uid);
        return;  // closed: the client sees the end of the stream
    }
    int fd = client.get();
    if (!Watch(fd, EPOLLIN)) {
        if (held == 0) per_user_.erase(uid);
        return;
    }
    ++held;
    connections_[fd] = std::make_unique<Connection>(std::move(client), uid);
    if (connections_.size() >= max_connections_) PauseListener(true);
}

void Server::Serve(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    bool wanted_write = connection.WantsWrite();
    if (!connection.Work(reply_)) {
        Drop(fd);
        return;
    }
    if (connection.WantsWrite() != wanted_write) {
        struct epoll_event event = {};
        event.events = connection.WantsWrite() ? EPOLLOUT : EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) Drop(fd);
    }
}

void Server::Drop(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    uid_t uid = found->second->uid();
    if (--per_user_[uid] == 0) per_user_.erase(uid);
    connections_.erase(found);
    if (listener_paused_ && connections_.size() < max_connections_) PauseListener(false);
}

void Server::PauseListener(bool paused) {
    if (paused == listener_paused_) return;
    struct epoll_event event = {};
    event.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
    event.data.fd = listener_.fd.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.fd.get(), &event) == 0) {
        listener_paused_ = paused;
    }
}

}  // namespace zelk::pidinfod
