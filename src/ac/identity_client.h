// SPDX-License-Identifier: LGPL-2.1-or-later
// Connection requests to the identity daemon (common/identity_protocol.h)
// made from a host's event loop, never waiting on it: the host watches the
// client's socket, and the client calls back with each answer.
//
// Requests go out on one connection and are answered in the order sent.
// Each user (the uid of the connection asked about) has at most
// kInFlightPerUser requests out at a time; the user's others wait their
// turn, so that one user who opens connections in waves, each costly for
// the daemon to check, puts only that many requests ahead of another user's.
// A request waits until it is answered or cancelled: when the connection
// breaks, the requests it had not answered are sent again on the next one.
// Every request not answered kAnswerTimeoutMs after it was made is told so
// once (a provisional answer), whatever else the daemon is doing, so that
// the host goes on without the identity; the final answer still comes when
// the daemon gets to it. While the daemon does not answer at all (the oldest
// request out has waited kAnswerTimeoutMs since it was sent or since the
// previous answer) or cannot be reached, every waiting request is told at
// once, and new requests are told when they are made. A connection that
// cannot be made is tried again with each new request, and every
// kReconnectMs while requests wait.
#ifndef ZELK_AC_IDENTITY_CLIENT_H
#define ZELK_AC_IDENTITY_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/identity_protocol.h"
#include "common/owned_fd.h"
#include "zelk_ac.h"

namespace zelk {

class IdentityClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAnswerTimeoutMs = 250;
    static constexpr int kReconnectMs = 1000;
    static constexpr size_t kInFlightPerUser = 4;

    IdentityClient(ZelkAcIdentityCallback callback, void* user_data);

    int fd() const { return socket_.get(); }
    int events() const;
    int timeout_ms() const;

    void Dispatch();
    // 0 (wait for the callback) or a provisional status; throws
    // std::bad_alloc only.
    int Query(uint32_t uid, int32_t pid, uint64_t socket_inode, uint64_t& ret_id);
    void Cancel(uint64_t id);

private:
    struct Request {
        uint64_t id = 0;
        uint32_t uid = 0;
        identity::SocketRequest wire;
        bool cancelled = false;  // its answer is read and dropped
        bool told = false;       // a provisional answer was given
        Clock::time_point asked_at;
        // When it was sent, or when the answer before it came: the daemon's
        // time for this one.
        Clock::time_point sent_at;
    };
    struct Answer {
        uint64_t id;
        int status;
        std::string exe;
        std::string app_id;
        bool final;
    };

    void Connect(Clock::time_point now);
    void Disconnect();
    void Send();
    bool Receive(std::vector<Answer>& answers);
    void Tell(Clock::time_point now, std::vector<Answer>& answers);
    void Deliver(std::vector<Answer>& answers);

    ZelkAcIdentityCallback callback_;
    void* user_data_;
    OwnedFd socket_;
    std::deque<Request> sent_;                        // handed to the connection, in the order sent
    std::list<Request> waiting_;                      // not sent yet, in the order made
    std::unordered_map<uint32_t, size_t> in_flight_;  // sent_ per user
    std::string output_;                              // bytes of sent requests not yet written
    std::string input_;                               // the part of an answer read so far
    // ZELK_AC_IDENTITY_LATE or _UNREACHABLE while the daemon does not answer,
    // 0 while it does.
    int outage_ = 0;
    Clock::time_point next_connect_{};
    uint64_t next_id_ = 1;
};

}  // namespace zelk

#endif  // ZELK_AC_IDENTITY_CLIENT_H
