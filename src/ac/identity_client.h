// SPDX-License-Identifier: LGPL-2.1-or-later
// Connection requests to the identity daemon (common/identity_protocol.h)
// made from a host's event loop, never waiting on it: the host watches the
// client's socket, and the client calls back with each answer.
//
// Requests go out in the order they were made on one connection; answers
// come back in that order. A request waits until it is answered or
// cancelled: when the connection breaks, the requests it had not answered
// are sent again on the next one. While the daemon does not answer (the
// oldest request has waited kAnswerTimeoutMs) or cannot be reached, each
// waiting request is told so once (a provisional answer), and new requests
// are told at once, so that the host goes on without the identity; the
// final answer still comes when the daemon answers again. A connection that
// cannot be made is tried again with each new request, and every
// kReconnectMs while requests wait.
#ifndef ZELK_AC_IDENTITY_CLIENT_H
#define ZELK_AC_IDENTITY_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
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

    IdentityClient(ZelkAcIdentityCallback callback, void* user_data);

    int fd() const { return socket_.get(); }
    int events() const;
    int timeout_ms() const;

    void Dispatch();
    // 0 (wait for the callback) or a provisional status; throws
    // std::bad_alloc only.
    int Query(int32_t pid, uint64_t socket_inode, uint64_t& ret_id);
    void Cancel(uint64_t id);

private:
    struct Request {
        uint64_t id = 0;
        identity::SocketRequest wire;
        bool sent = false;       // handed to the current connection
        bool cancelled = false;  // its answer is read and dropped
        bool told = false;       // a provisional answer was given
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
    void Tell(int status, std::vector<Answer>& answers);
    void Deliver(std::vector<Answer>& answers);

    ZelkAcIdentityCallback callback_;
    void* user_data_;
    OwnedFd socket_;
    std::deque<Request> requests_;  // sent ones first, in order
    std::string output_;            // bytes of sent requests not yet written
    std::string input_;             // the part of an answer read so far
    // ZELK_AC_IDENTITY_LATE or _UNREACHABLE while the daemon does not answer,
    // 0 while it does.
    int outage_ = 0;
    Clock::time_point next_connect_{};
    uint64_t next_id_ = 1;
};

}  // namespace zelk

#endif  // ZELK_AC_IDENTITY_CLIENT_H
