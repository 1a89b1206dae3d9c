// SPDX-License-Identifier: LGPL-2.1-or-later
// One client connection of the daemon: a small buffer of requests read
// ahead, answered one at a time when the server gives the connection its
// turn, and at most one reply that the client's socket could not take yet.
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
    // Requests read ahead at most: bounds what one connection holds.
    static constexpr size_t kReadAhead = 16;

    // fd must be a non-blocking connected stream socket.
    Connection(OwnedFd fd, uid_t uid);

    int fd() const { return fd_.get(); }
    uid_t uid() const { return uid_; }

    // A reply waits for the socket to take it. The connection must then not
    // be read: a client that sends requests but reads no replies is left
    // alone until it drains.
    bool WantsWrite() const { return sent_ < pending_.size(); }
    // A whole request is buffered.
    bool HasRequest() const { return Buffered() >= kRequestSize; }
    // Another request fits in the buffer.
    bool HasRoom() const { return Buffered() + kRequestSize <= sizeof input_; }
    // The client closed its sending side.
    bool ClientDone() const { return client_done_; }
    // Nothing is left to do for it: the client closed its sending side and
    // every whole request it sent is answered and sent.
    bool Finished() const { return client_done_ && !HasRequest() && !WantsWrite(); }
    // Nothing of it is buffered in either direction.
    bool Idle() const { return Buffered() == 0 && !WantsWrite(); }

    // Reads once into the buffer, as much as fits. False when the socket
    // failed; the end of the stream only marks the client done.
    bool Read();
    // Answers the first buffered request, sending the reply at once or
    // holding it back. False when the socket failed.
    bool AnswerOne(ReplyFunction reply);
    // Sends the rest of a held-back reply. False when the socket failed.
    bool Flush();

private:
    static constexpr size_t kRequestSize = 4;

    size_t Buffered() const { return input_end_ - input_begin_; }

    OwnedFd fd_;
    uid_t uid_;
    char input_[kReadAhead * kRequestSize];
    size_t input_begin_ = 0;
    size_t input_end_ = 0;
    std::string pending_;
    size_t sent_ = 0;
    bool client_done_ = false;
};

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_CONNECTION_H
