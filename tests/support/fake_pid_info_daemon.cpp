// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/fake_pid_info_daemon.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ac/pid_info_client.h"

namespace zelk::testing {
namespace {

// Joins partial reads until four bytes arrive; end of stream or an error before that gives false.
// The bytes are copied into an int in this machine's byte order.
bool ReadRequest(int fd, int* ret_pid) {
    char bytes[4];
    size_t have = 0;
    while (have < sizeof bytes) {
        ssize_t n = recv(fd, bytes + have, sizeof bytes - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    std::memcpy(ret_pid, bytes, sizeof bytes);
    return true;
}

// listen() on fd from a child running as uid: the peer credentials of a
// listening socket are those of the process that called listen().
bool ListenAs(int fd, int backlog, uid_t uid) {
    // With uid 0 the test process calls listen() itself.
    if (uid == 0) return listen(fd, backlog) == 0;
    // The forked child shares the socket, so its listen() applies to the same socket. The parent
    // learns success only from the exit status.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
        _exit(listen(fd, backlog) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string PidInfoReply(const std::string& exe_path, const std::string& app_id) {
    // For example, ("/bin/x", "app") gives the 11 bytes "/bin/x", NUL, "app", NUL.
    std::string reply = exe_path;
    reply.push_back('\0');
    reply += app_id;
    reply.push_back('\0');
    return reply;
}

FakePidInfoDaemon::FakePidInfoDaemon(Responder responder)
    : FakePidInfoDaemon(std::move(responder), Options()) {}

FakePidInfoDaemon::FakePidInfoDaemon(Responder responder, Options options)
    : responder_(std::move(responder)), options_(std::move(options)) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", options_.path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        !ListenAs(fd, options_.backlog, options_.listen_uid)) {
        // On failure listen_fd_ stays -1, so listening() is false and the destructor does nothing.
        // The unlink removes a socket file that bind may have made.
        std::perror("FakePidInfoDaemon: socket set-up");
        if (fd >= 0) close(fd);
        unlink(options_.path.c_str());
        return;
    }
    listen_fd_ = fd;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // The accept thread starts only after both descriptors are set, since AcceptLoop polls them.
    accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakePidInfoDaemon::~FakePidInfoDaemon() {
    if (listen_fd_ < 0) return;
    // stopping_ ends Serve loops and delays, and the eventfd write wakes the accept poll.
    stopping_ = true;
    uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) std::perror("FakePidInfoDaemon: stop");
    // The accept thread is joined before the client lists are walked, so no client can be added
    // during the walk.
    accept_thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // shutdown wakes any Serve blocked in recv. The descriptors are closed only after every
        // serving thread has been joined.
        for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : client_threads_) thread.join();
    for (int fd : client_fds_) close(fd);
    close(listen_fd_);
    close(stop_fd_);
    unlink(options_.path.c_str());
}

FakePidInfoDaemon::Responder FakePidInfoDaemon::FromTable(std::map<int, Identity> table) {
    // The table is moved into the responder, which then owns it.
    return [table = std::move(table)](int pid) {
        auto found = table.find(pid);
        // An unknown pid is answered with just two NULs.
        if (found == table.end()) return FakeAnswer{PidInfoReply("", "")};
        return FakeAnswer{PidInfoReply(found->second.exe_path, found->second.app_id)};
    };
}

void FakePidInfoDaemon::AcceptLoop() {
    struct pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    // With accept_connections false only the stop descriptor is polled, so clients stay queued in
    // the backlog.
    const nfds_t watched = options_.accept_connections ? 2 : 1;
    // poll errors other than EINTR end the loop.
    while (poll(fds, watched, -1) >= 0 || errno == EINTR) {
        if (fds[0].revents) return;
        if (watched < 2 || !(fds[1].revents & POLLIN)) continue;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is ignored and polling goes on.
        if (client < 0) continue;
        ++connections_;
        // mutex_ guards the descriptor and thread lists that the destructor also uses.
        std::lock_guard<std::mutex> lock(mutex_);
        client_fds_.push_back(client);
        client_threads_.emplace_back([this, client] { Serve(client); });
    }
}

void FakePidInfoDaemon::Serve(int fd) {
    int pid = 0;
    while (!stopping_ && ReadRequest(fd, &pid)) {
        // Every request read is counted, including ones later answered late or not at all.
        ++queries_;
        FakeAnswer answer = responder_(pid);
        // The delay is slept in 5 ms steps so stopping is not held up. A delay_ms of 12 sleeps
        // three steps, 15 ms in all.
        for (int waited = 0; waited < answer.delay_ms && !stopping_; waited += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // With send false or empty bytes, nothing is sent and the connection stays open.
        if (answer.send && !answer.bytes.empty()) {
            send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        }
        if (answer.close_after) break;
    }
    // Closing here ends the stream for the client; the descriptor number
    // stays reserved until the destructor so shutdown() never hits a reuse.
    shutdown(fd, SHUT_RDWR);
}

void ResetLibraryConnection() {
    // server.fd is set to -1 after closing, so a second call does not close the same number again.
    if (server.fd >= 0) close(server.fd);
    server.fd = -1;
}

}  // namespace zelk::testing
