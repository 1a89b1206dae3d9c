// One client connection of the daemon: buffers partial requests, answers
// complete ones in order, and holds back at most one reply that the client's
// socket could not take yet.
#ifndef ZELK_PIDINFOD_CONNECTION_H
#define ZELK_PIDINFOD_CONNECTION_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/owned_fd.h"

namespace zelk::pidinfod {

// Builds the reply for one requested process id.
using ReplyFunction = std::string (*)(int pid);

class Connection {
public:
    // fd must be a non-blocking connected stream socket.
    Connection(OwnedFd fd, uid_t uid);

    int fd() const { return fd_.get(); }
    uid_t uid() const { return uid_; }

    // True while a reply waits for the socket to take it. The connection
    // then wants to write and must not be read: a client that sends requests
    // but reads no replies is left alone until it drains.
    bool WantsWrite() const { return sent_ < pending_.size(); }

    // Does a bounded amount of work after the socket became readable or
    // writable: sends what is held back, answers buffered requests, reads at
    // most one chunk of new ones. Returns false when the connection is over
    // (the client left, or the socket failed) and should be dropped.
    bool Work(ReplyFunction reply);

private:
    // Requests read per call: bounds the time one busy client holds the
    // daemon before the others get their turn.
    static constexpr size_t kReadChunk = 512;

    bool Flush();
    bool AnswerBuffered(ReplyFunction reply);
    bool ReadChunk();

    OwnedFd fd_;
    uid_t uid_;
    char input_[kReadChunk];
    size_t input_begin_ = 0;
    size_t input_end_ = 0;
    std::string pending_;
    size_t sent_ = 0;
    bool client_done_ = false;  // the client closed its sending side
};

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_CONNECTION_H
