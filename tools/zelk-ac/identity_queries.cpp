// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identity_queries.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ac/pid_info_client.h"
#include "zelk_ac_constants.h"

namespace zelk::tool {
namespace {

// Where the identity daemon listens, addressed as the library addresses it
// (the path without a terminating NUL).

bool PeerIsRoot(int fd) {
    // SO_PEERCRED gives the credentials of the process at the other end of the connected socket. A
    // failing call counts as not root, so the query is refused as if it went to a daemon that does
    // not run as root.
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == 0;
}

}  // namespace

// Each query's event sources are unreferenced, so none of its callbacks runs after this and no
// answer is given. waiting_ is dropped with its answers.
IdentityQueries::~IdentityQueries() {
    for (Query& query : running_) Release(query);
}

void IdentityQueries::Ask(int pid, IdentityAnswer answer) {
    waiting_.emplace_back(pid, std::move(answer));
    StartWaiting();
}

void IdentityQueries::StartWaiting() {
    // At most kMaxRunning queries hold a connection. The rest stay in waiting_ in arrival order
    // and are started from Finish as slots free up. running_ is a list, so each Query's address,
    // passed as userdata, stays valid while other queries are added and erased.
    while (running_.size() < kMaxRunning && !waiting_.empty()) {
        Query& query = running_.emplace_back();
        query.owner = this;
        query.pid = waiting_.front().first;
        query.answer = std::move(waiting_.front().second);
        waiting_.pop_front();
        if (Send(query)) continue;
        // Answered from the loop, like every other query.
        query.result = -1;
        Release(query);
        // The deferred source is kept in query.deadline, which Release has just cleared, so Finish
        // releases it like a timer. If it cannot be scheduled, the query is dropped without an
        // answer.
        if (sd_event_add_defer(event_, &query.deadline, OnDeferred, &query) < 0) {
            // Cannot even schedule the answer: the loop is failing; drop it.
            running_.pop_back();
        }
    }
}

bool IdentityQueries::Send(Query& query) {
    query.fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!query.fd.valid()) return false;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kPidInfoSocketPath, sizeof kPidInfoSocketPath - 1);
    // The length counts the path without its NUL.
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + sizeof kPidInfoSocketPath - 1);
    // A full backlog (EAGAIN) counts as a daemon that takes no request.
    if (connect(query.fd.get(), reinterpret_cast<const struct sockaddr*>(&address), length) != 0 ||
        !PeerIsRoot(query.fd.get())) {
        return false;
    }
    const int32_t pid = query.pid;
    // MSG_NOSIGNAL makes a peer that is gone fail with an error instead of raising SIGPIPE. A
    // short send also counts as not sent.
    if (send(query.fd.get(), &pid, sizeof pid, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof pid)) {
        return false;
    }
    // A failed registration also returns false, and StartWaiting then releases whatever was
    // registered. The timer is relative and in microseconds, hence milliseconds times 1000.
    return sd_event_add_io(event_, &query.readable, query.fd.get(), EPOLLIN, OnReadable, &query) >=
               0 &&
           sd_event_add_time_relative(event_, &query.deadline, CLOCK_MONOTONIC,
                                      uint64_t{kPidInfoTimeoutMs} * 1000, 0, OnDeadline,
                                      &query) >= 0;
}

int IdentityQueries::OnReadable(sd_event_source*, int fd, uint32_t, void* userdata) {
    Query& query = *static_cast<Query*>(userdata);
    char reply[kPidInfoMaxReply];
    const ssize_t received = recv(fd, reply, sizeof reply, 0);
    // There is a single recv. EAGAIN or EINTR keep waiting; a closed connection (0) or any other
    // error finishes with empty strings and result 0.
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // One piece ending in a NUL: the executable path, a NUL, the
    // application id (and its NUL). Anything else answers nothing.
    if (received > 0 && reply[received - 1] == '\0') {
        const size_t path_end = std::strlen(reply);
        query.exe.assign(reply, path_end);
        if (path_end + 1 < static_cast<size_t>(received)) query.app_id.assign(reply + path_end + 1);
    }
    query.owner->Finish(query);
    return 0;
}

int IdentityQueries::OnDeadline(sd_event_source*, uint64_t, void* userdata) {
    Query& query = *static_cast<Query*>(userdata);
    query.owner->Finish(query);
    return 0;
}

int IdentityQueries::OnDeferred(sd_event_source*, void* userdata) {
    Query& query = *static_cast<Query*>(userdata);
    query.owner->Finish(query);
    return 0;
}

void IdentityQueries::Finish(Query& query) {
    // Everything the answer needs is moved out before the query is erased, and StartWaiting runs
    // before the answer. The answer therefore runs with its slot already reused, and it may call
    // Ask itself.
    IdentityAnswer answer = std::move(query.answer);
    const int result = query.result;
    std::string exe = std::move(query.exe);
    std::string app_id = std::move(query.app_id);
    Release(query);
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (&*it == &query) {
            running_.erase(it);
            break;
        }
    }
    StartWaiting();
    if (answer) answer(result, std::move(exe), std::move(app_id));
}

void IdentityQueries::Release(Query& query) {
    query.readable = sd_event_source_unref(query.readable);
    query.deadline = sd_event_source_unref(query.deadline);
    query.fd.reset();
}

}  // namespace zelk::tool
