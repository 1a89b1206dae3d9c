// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/identity_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
    const auto timeout = std::chrono::milliseconds(kAnswerTimeoutMs);
    auto waits = [](const Request& r) { return !r.cancelled; };
    if (!socket_.valid()) {
        const bool waiting = std::any_of(sent_.begin(), sent_.end(), waits) ||
                             std::any_of(waiting_.begin(), waiting_.end(), waits);
        return waiting ? until(next_connect_) : -1;
    }
    if (outage_ != 0) return -1;  // every request is told already
    // The oldest request out falls due, and so does each request not told
    // yet, a time-out after it was made.
    std::optional<Clock::time_point> due;
    auto earlier = [&due](Clock::time_point when) {
        if (!due || when < *due) due = when;
    };
    if (!sent_.empty()) earlier(sent_.front().sent_at + timeout);
    for (const Request& r : sent_) {
        if (!r.cancelled && !r.told) earlier(r.asked_at + timeout);
    }
    for (const Request& r : waiting_) {
        if (!r.told) earlier(r.asked_at + timeout);
    }
    return due ? until(*due) : -1;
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
    Send();
}

void IdentityClient::Disconnect() {
    socket_.reset();
    output_.clear();
    input_.clear();
    in_flight_.clear();
    // Cancelled requests need no answer any more; the others go out again,
    // among the waiting ones in the order they were made.
    std::list<Request> again;
    for (Request& request : sent_) {
        if (!request.cancelled) again.push_back(std::move(request));
    }
    sent_.clear();
    again.sort([](const Request& a, const Request& b) { return a.id < b.id; });
    waiting_.merge(again, [](const Request& a, const Request& b) { return a.id < b.id; });
}

void IdentityClient::Send() {
    if (!socket_.valid()) return;
    const Clock::time_point now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        size_t& out = in_flight_[it->uid];
        if (out >= kInFlightPerUser) {
            ++it;
            continue;
        }
        ++out;
        output_.append(reinterpret_cast<const char*>(&it->wire), sizeof it->wire);
        it->sent_at = now;
        sent_.push_back(std::move(*it));
        it = waiting_.erase(it);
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
            if (sent_.empty() || !IsDaemonStatus(status) ||
                app_end - start + 1 > identity::kMaxReply) {
                return false;  // not an answer to anything asked: start afresh
            }
            Request request = std::move(sent_.front());
            sent_.pop_front();
            auto out = in_flight_.find(request.uid);
            if (out != in_flight_.end() && --out->second == 0) in_flight_.erase(out);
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
        if (start > 0 && !sent_.empty()) sent_.front().sent_at = Clock::now();
    }
}

// Tells each request not told yet that the daemon is late for it: all of
// them while the daemon is late or unreachable, else those made a time-out
// ago or more.
void IdentityClient::Tell(Clock::time_point now, std::vector<Answer>& answers) {
    const auto timeout = std::chrono::milliseconds(kAnswerTimeoutMs);
    auto tell = [&](Request& request) {
        if (request.cancelled || request.told) return;
        if (outage_ == 0 && now - request.asked_at < timeout) return;
        request.told = true;
        const int status = outage_ != 0 ? outage_ : ZELK_AC_IDENTITY_LATE;
        answers.push_back({request.id, status, std::string(), std::string(), false});
    };
    for (Request& request : sent_) tell(request);
    for (Request& request : waiting_) tell(request);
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
    } else if (!socket_.valid() && (!sent_.empty() || !waiting_.empty()) && now >= next_connect_) {
        Connect(now);
    }
    Send();
    if (socket_.valid() && outage_ == 0 && !sent_.empty() &&
        now - sent_.front().sent_at >= std::chrono::milliseconds(kAnswerTimeoutMs)) {
        outage_ = ZELK_AC_IDENTITY_LATE;
    }
    Tell(now, answers);
    Deliver(answers);
}

int IdentityClient::Query(uint32_t uid, int32_t pid, uint64_t socket_inode, uint64_t& ret_id) {
    Request request;
    request.id = next_id_++;
    request.uid = uid;
    request.wire.pid = pid;
    request.wire.socket_inode = socket_inode;
    request.asked_at = Clock::now();
    ret_id = request.id;
    waiting_.push_back(request);
    // A connection the bus accepts now is worth a try at once: the daemon may
    // be back, and a failed attempt costs a system call.
    if (!socket_.valid()) Connect(Clock::now());
    Send();
    if (outage_ == 0) return 0;
    // Told now: it is the newest request, waiting or just sent.
    Request& made =
        !waiting_.empty() && waiting_.back().id == ret_id ? waiting_.back() : sent_.back();
    made.told = true;
    return outage_;
}

void IdentityClient::Cancel(uint64_t id) {
    auto matches = [id](const Request& r) { return r.id == id; };
    auto waiting = std::find_if(waiting_.begin(), waiting_.end(), matches);
    if (waiting != waiting_.end()) {
        waiting_.erase(waiting);
        return;
    }
    // Its answer is on its way: read and dropped.
    auto sent = std::find_if(sent_.begin(), sent_.end(), matches);
    if (sent != sent_.end()) sent->cancelled = true;
}

}  // namespace zelk
