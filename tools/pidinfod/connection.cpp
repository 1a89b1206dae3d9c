// SPDX-License-Identifier: LGPL-2.1-or-later
#include "connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace zelk::pidinfod {
namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Connection::Connection(OwnedFd fd, uid_t uid) : fd_(std::move(fd)), uid_(uid) {}

bool Connection::Read() {
    // Keep what is buffered (whole requests and a partial one) at the front.
    size_t kept = Buffered();
    std::memmove(input_, input_ + input_begin_, kept);
    input_begin_ = 0;
    input_end_ = kept;
    if (input_end_ == sizeof input_) return true;
    for (;;) {
        ssize_t n = recv(fd_.get(), input_ + input_end_, sizeof input_ - input_end_, MSG_DONTWAIT);
        if (n > 0) {
            input_end_ += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            client_done_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        return WouldBlock(errno);
    }
}

bool Connection::AnswerOne(ReplyFunction reply) {
    if (WantsWrite() || !HasRequest()) return true;
    int pid;
    std::memcpy(&pid, input_ + input_begin_, kRequestSize);
    input_begin_ += kRequestSize;
    pending_ = reply(pid);
    sent_ = 0;
    return Flush();
}

bool Connection::Flush() {
    while (WantsWrite()) {
        ssize_t n = send(fd_.get(), pending_.data() + sent_, pending_.size() - sent_,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WouldBlock(errno);
        }
        sent_ += static_cast<size_t>(n);
    }
    pending_.clear();
    sent_ = 0;
    return true;
}

}  // namespace zelk::pidinfod
