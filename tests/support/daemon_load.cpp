// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/daemon_load.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zelk::testing {
namespace {

// 64 ints, so 256 bytes per send.
constexpr int kBatch = 64;  // requests sent whenever a socket takes more

// Connects (waiting while the backlog is full), then switches to
// non-blocking mode when asked.
int Connect(const std::string& path, bool non_blocking) {
    // Connect is done in blocking mode, so a full backlog makes the caller wait instead of
    // failing. O_NONBLOCK is set only after the connection exists.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        (non_blocking && fcntl(fd, F_SETFL, O_NONBLOCK) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The attacker's main loop; never returns.
[[noreturn]] void Attack(const std::string& path, uid_t uid, int connections, int pid,
                         int ready_fd) {
    // The group is set before the user, as changing groups needs privileges that dropping the user
    // id removes. Exit code 126 marks this failure.
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(126);
    std::vector<struct pollfd> polls;
    for (int i = 0; i < connections; ++i) {
        int fd = Connect(path, true);
        // One failed connection ends the child with code 1, so WaitRunning sees the pipe close
        // instead of a byte.
        if (fd < 0) _exit(1);
        polls.push_back({fd, POLLIN | POLLOUT, 0});
    }
    // Each request is a 4-byte pid. With pid 0 the child asks about itself, sending 64 copies of
    // its own pid per batch.
    std::vector<int> batch(kBatch, pid != 0 ? pid : static_cast<int>(getpid()));
    size_t replies = 0;  // reads that brought replies, until the attack runs
    char sink[65536];
    for (;;) {
        // The one-second timeout only bounds each wait; the loop runs until the child is killed.
        if (poll(polls.data(), polls.size(), 1000) < 0 && errno != EINTR) _exit(1);
        for (size_t i = 0; i < polls.size(); ++i) {
            short events = polls[i].revents;
            if (events & (POLLHUP | POLLERR)) {
                // The daemon closed it: go on with the others.
                close(polls[i].fd);
                // poll ignores negative descriptors, so a closed connection drops out of later
                // rounds without changing the array.
                polls[i].fd = -1;
                continue;
            }
            if (events & POLLOUT) {
                // MSG_DONTWAIT keeps a full socket from blocking the loop. MSG_NOSIGNAL turns a
                // closed peer into an error instead of SIGPIPE.
                send(polls[i].fd, batch.data(), batch.size() * sizeof(int),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            if (events & POLLIN) {
                ssize_t n = recv(polls[i].fd, sink, sizeof sink, MSG_DONTWAIT);
                // replies stops growing once it reaches the number of connections, so the ready
                // byte is written exactly once. The count is of reads, not of distinct
                // connections.
                if (n > 0 && replies < polls.size() && ++replies == polls.size()) {
                    char byte = 1;
                    if (write(ready_fd, &byte, 1) != 1) _exit(1);
                }
            }
        }
    }
}

}  // namespace

PipeliningAttacker::PipeliningAttacker(const std::string& path, uid_t uid, int connections,
                                       int pid) {
    int pipe_fds[2];
    // On pipe failure pid_ stays -1 and WaitRunning returns false.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_fds[0]);
        Attack(path, uid, connections, pid, pipe_fds[1]);
    }
    // The parent closes the write end. If the child dies before it is ready, the read end then
    // sees end of file, and WaitRunning fails at once instead of waiting out the timeout.
    close(pipe_fds[1]);
    ready_.reset(pipe_fds[0]);
}

PipeliningAttacker::~PipeliningAttacker() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool PipeliningAttacker::WaitRunning(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    struct pollfd ready = {ready_.get(), POLLIN, 0};
    char byte = 0;
    // A hang-up also makes poll return 1, but read then gets 0 bytes, so the result is false.
    return poll(&ready, 1, static_cast<int>(timeout.count())) == 1 &&
           read(ready_.get(), &byte, 1) == 1;
}

IdleHolder::IdleHolder(const std::string& path, uid_t uid, int connections) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_fds[0]);
        if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(126);
        // held lives until the process is killed, because pause() never returns, so every
        // connection stays open.
        std::vector<OwnedFd> held = OpenIdleConnections(path, connections);
        int opened = static_cast<int>(held.size());
        if (write(pipe_fds[1], &opened, sizeof opened) != sizeof opened) _exit(1);
        for (;;) pause();
    }
    close(pipe_fds[1]);
    // The child's count reaches the parent through the pipe. A short read, e.g. from a child that
    // died, leaves opened_ at -1.
    if (pid_ > 0 && read(pipe_fds[0], &opened_, sizeof opened_) != sizeof opened_) opened_ = -1;
    close(pipe_fds[0]);
}

IdleHolder::~IdleHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::vector<OwnedFd> OpenIdleConnections(const std::string& path, int count) {
    std::vector<OwnedFd> held;
    for (int i = 0; i < count; ++i) {
        // Failed connections are skipped, so the result can be shorter than count.
        OwnedFd fd(Connect(path, false));
        if (fd.valid()) held.push_back(std::move(fd));
    }
    return held;
}

bool StillOpen(int fd) {
    struct pollfd state = {fd, POLLIN, 0};
    if (poll(&state, 1, 0) < 0) return false;
    if (state.revents & (POLLHUP | POLLERR)) return false;
    // Nothing to read and no hang-up means the connection is open.
    if (!(state.revents & POLLIN)) return true;
    char byte;
    // A peeked byte means unread data on an open connection. A peek of 0 means the other end
    // closed it.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace zelk::testing
