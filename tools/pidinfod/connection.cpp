// SPDX-License-Identifier: LGPL-2.1-or-later
#include "connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace zelk::pidinfod {
namespace {

// Buffers one client's requests and its single pending reply on a non-blocking socket. Read
// compacts the input buffer and fills it. HasRequest and FirstRequestSize frame requests by their
// leading four bytes. AnswerOne decodes the first request, gets its reply from the given function
// and passes it to Flush, which sends what the socket takes and keeps the rest for a later call.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Connection::Connection(OwnedFd fd, Asker asker) : fd_(std::move(fd)), asker_(asker) {}

size_t Connection::FirstRequestSize() const {
    int32_t first;
    // memcpy rather than a cast, because a request may start at any offset in the char buffer.
    std::memcpy(&first, input_ + input_begin_, sizeof first);
    return first == identity::kSocketRequestTag ? identity::kSocketRequestSize
                                                : identity::kProcessRequestSize;
}

bool Connection::HasRequest() const {
    // The 4-byte test comes first, so FirstRequestSize never reads past the buffered bytes.
    return Buffered() >= identity::kProcessRequestSize && Buffered() >= FirstRequestSize();
}

bool Connection::Read() {
    // Keep what is buffered (whole requests and a partial one) at the front.
    size_t kept = Buffered();
    // Example: with 20 bytes read and two process requests answered, begin is 8, so 12 bytes move
    // to offset 0 and end becomes 12.
    std::memmove(input_, input_ + input_begin_, kept);
    input_begin_ = 0;
    input_end_ = kept;
    // A full buffer is not read; the socket keeps the rest until requests are answered.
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
    Request request;
    if (FirstRequestSize() == identity::kSocketRequestSize) {
        identity::SocketRequest wire;
        std::memcpy(&wire, input_ + input_begin_, sizeof wire);
        request.with_status = true;
        request.pid = wire.pid;
        request.socket_inode = wire.socket_inode;
        input_begin_ += identity::kSocketRequestSize;
    } else {
        std::memcpy(&request.pid, input_ + input_begin_, sizeof request.pid);
        input_begin_ += identity::kProcessRequestSize;
    }
    pending_ = reply(request, asker_);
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
