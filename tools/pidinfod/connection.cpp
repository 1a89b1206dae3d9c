#include "connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace zelk::pidinfod {
namespace {

constexpr size_t kRequestSize = 4;

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Connection::Connection(OwnedFd fd, uid_t uid) : fd_(std::move(fd)), uid_(uid) {}

bool Connection::Work(ReplyFunction reply) {
    if (!Flush()) return false;
    if (WantsWrite()) return true;
    if (!AnswerBuffered(reply)) return false;
    if (WantsWrite()) return true;
    if (client_done_) return false;
    if (!ReadChunk()) return false;
    if (!AnswerBuffered(reply)) return false;
    return WantsWrite() || !client_done_;
}

// Sends the rest of a held-back reply. False when the socket failed.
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

// Answers each complete request in the buffer, each reply with one send,
// until the socket stops taking them. False when the socket failed.
bool Connection::AnswerBuffered(ReplyFunction reply) {
    while (!WantsWrite() && input_end_ - input_begin_ >= kRequestSize) {
        int pid;
        std::memcpy(&pid, input_ + input_begin_, kRequestSize);
        input_begin_ += kRequestSize;
        pending_ = reply(pid);
        sent_ = 0;
        if (!Flush()) return false;
    }
    return true;
}

// Reads once into the buffer behind a partial request kept from before.
// False when the socket failed; end of stream only marks the client done.
bool Connection::ReadChunk() {
    size_t kept = input_end_ - input_begin_;
    std::memmove(input_, input_ + input_begin_, kept);
    input_begin_ = 0;
    input_end_ = kept;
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

}  // namespace zelk::pidinfod
