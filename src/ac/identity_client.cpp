// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/identity_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "ac/daemon_socket.h"

namespace zelk {
namespace {

using Status = identity::IdentityStatus;

bool IsDaemonStatus(uint8_t status) { return status <= static_cast<uint8_t>(Status::kUnreadable); }

}  // namespace

IdentityClient::IdentityClient(ZelkAcIdentityCallback callback, void* user_data)
    : callback_(callback), user_data_(user_data) {}

int IdentityClient::events() const {
    if (!socket_.valid()) return 0;
    return output_.empty() ? POLLIN : POLLIN | POLLOUT;
}

int IdentityClient::timeout_ms() const {
    const Clock::time_point now = Clock::now();
    auto until = [&now](Clock::time_point when) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
        return static_cast<int>(std::clamp<int64_t>(ms + 1, 0, 60 * 1000));
    };
    if (!socket_.valid()) {
        const bool waiting = std::any_of(requests_.begin(), requests_.end(),
                                         [](const Request& r) { return !r.cancelled; });
        return waiting ? until(next_connect_) : -1;
    }
    // The oldest request still unanswered falls due, unless the daemon is
    // known to be late already.
    if (outage_ == 0 && !requests_.empty() && requests_.front().sent) {
        return until(requests_.front().sent_at + std::chrono::milliseconds(kAnswerTimeoutMs));
    }
    return -1;
}

void IdentityClient::Connect(Clock::time_point now) {
    DaemonConnection connection = ConnectToDaemon(DaemonWaiting::kNonBlocking, 0);
    if (connection.failure != DaemonConnection::Failure::kNone) {
        next_connect_ = now + std::chrono::milliseconds(kReconnectMs);
        outage_ = ZELK_AC_IDENTITY_UNREACHABLE;
        return;
    }
    socket_ = std::move(connection.fd);
    // The daemon is back: new requests wait for its answers again (and are
    // told when it is late).
    outage_ = 0;
    output_.clear();
    input_.clear();
    for (Request& request : requests_) request.sent = false;
    Send();
}

void IdentityClient::Disconnect() {
    socket_.reset();
    output_.clear();
    input_.clear();
    // Cancelled requests need no answer any more; the others go out again.
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const Request& r) { return r.cancelled; }),
                    requests_.end());
    for (Request& request : requests_) request.sent = false;
}

void IdentityClient::Send() {
    if (!socket_.valid()) return;
    const Clock::time_point now = Clock::now();
    for (Request& request : requests_) {
        if (request.sent) continue;
        output_.append(reinterpret_cast<const char*>(&request.wire), sizeof request.wire);
        request.sent = true;
        request.sent_at = now;
    }
    while (!output_.empty()) {
        const ssize_t written =
            send(socket_.get(), output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            output_.erase(0, static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        Disconnect();
        return;
    }
}

// Reads what the daemon sent and turns every whole answer into one for the
// request it belongs to. Returns false when the connection is broken.
bool IdentityClient::Receive(std::vector<Answer>& answers) {
    char buffer[16384];
    for (;;) {
        const ssize_t length = recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (length <= 0) return false;
        input_.append(buffer, static_cast<size_t>(length));
        // An answer: a status byte, then two NUL-terminated strings.
        size_t start = 0;
        for (;;) {
            const size_t exe_end = input_.find('\0', start + 1);
            if (start >= input_.size() || exe_end == std::string::npos) break;
            const size_t app_end = input_.find('\0', exe_end + 1);
            if (app_end == std::string::npos) break;
            const auto status = static_cast<uint8_t>(input_[start]);
            if (requests_.empty() || !requests_.front().sent || !IsDaemonStatus(status) ||
                app_end - start + 1 > identity::kMaxReply) {
                return false;  // not an answer to anything asked: start afresh
            }
            Request request = requests_.front();
            requests_.pop_front();
            outage_ = 0;
            if (!request.cancelled) {
                answers.push_back({request.id, status,
                                   input_.substr(start + 1, exe_end - start - 1),
                                   input_.substr(exe_end + 1, app_end - exe_end - 1), true});
            }
            start = app_end + 1;
        }
        input_.erase(0, start);
        if (input_.size() > identity::kMaxReply) return false;
        // The daemon answers: the next request gets its own full time.
        if (start > 0 && !requests_.empty() && requests_.front().sent) {
            requests_.front().sent_at = Clock::now();
        }
    }
}

// Tells every waiting request that has not been told yet.
void IdentityClient::Tell(int status, std::vector<Answer>& answers) {
    for (Request& request : requests_) {
        if (request.cancelled || request.told) continue;
        request.told = true;
        answers.push_back({request.id, status, std::string(), std::string(), false});
    }
}

void IdentityClient::Deliver(std::vector<Answer>& answers) {
    // Called last: a callback may make or cancel requests.
    for (const Answer& answer : answers) {
        callback_(user_data_, answer.id, answer.status, answer.exe.c_str(), answer.app_id.c_str(),
                  answer.final ? 1 : 0);
    }
}

void IdentityClient::Dispatch() {
    std::vector<Answer> answers;
    const Clock::time_point now = Clock::now();
    if (socket_.valid() && !Receive(answers)) {
        Disconnect();
        // The daemon went away (a restart): one attempt now, then in turns.
        Connect(now);
    } else if (!socket_.valid() && !requests_.empty() && now >= next_connect_) {
        Connect(now);
    }
    Send();
    if (socket_.valid() && outage_ == 0 && !requests_.empty() && requests_.front().sent &&
        now - requests_.front().sent_at >= std::chrono::milliseconds(kAnswerTimeoutMs)) {
        outage_ = ZELK_AC_IDENTITY_LATE;
    }
    if (outage_ != 0) Tell(outage_, answers);
    Deliver(answers);
}

int IdentityClient::Query(int32_t pid, uint64_t socket_inode, uint64_t& ret_id) {
    Request request;
    request.id = next_id_++;
    request.wire.pid = pid;
    request.wire.socket_inode = socket_inode;
    requests_.push_back(request);
    ret_id = request.id;
    // A connection the bus accepts now is worth a try at once: the daemon may
    // be back, and a failed attempt costs a system call.
    if (!socket_.valid()) Connect(Clock::now());
    Send();
    if (outage_ == 0) return 0;
    requests_.back().told = true;
    return outage_;
}

void IdentityClient::Cancel(uint64_t id) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [id](const Request& r) { return r.id == id; });
    if (it == requests_.end()) return;
    if (it->sent && socket_.valid()) {
        it->cancelled = true;  // its answer is on its way: read and dropped
    } else {
        requests_.erase(it);
    }
}

}  // namespace zelk
