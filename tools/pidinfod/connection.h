// SPDX-License-Identifier: LGPL-2.1-or-later
// One client connection of the daemon: a small buffer of requests read
// ahead, answered one at a time when the server gives the connection its
// turn, and at most one reply that the client's socket could not take yet.
//
// The stream is cut into requests by their first four bytes: the connection
// request's tag (negative) starts a 16-byte connection request; anything
// else is a 4-byte process request, a pid that is not positive included
// (its reply is empty), so a malformed stream never stalls the framing.
#ifndef ZELK_PIDINFOD_CONNECTION_H
#define ZELK_PIDINFOD_CONNECTION_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/identity_protocol.h"
#include "common/owned_fd.h"
#include "request.h"

namespace zelk::pidinfod {

class Connection {
public:
    // Bytes of requests read ahead at most: bounds what one connection
    // holds; 16 connection requests or 64 process requests.
    static constexpr size_t kReadAheadBytes = 16 * identity::kSocketRequestSize;

    // fd must be a non-blocking connected stream socket.
    Connection(OwnedFd fd, Asker asker);

    int fd() const { return fd_.get(); }
    uid_t uid() const { return asker_.uid; }
    bool privileged() const { return asker_.privileged; }

    // A reply waits for the socket to take it. The connection must then not
    // be read: a client that sends requests but reads no replies is left
    // alone until it drains.
    bool WantsWrite() const { return sent_ < pending_.size(); }
    // A whole request is buffered.
    bool HasRequest() const;
    // Another request of either kind fits in the buffer.
    bool HasRoom() const { return Buffered() + identity::kSocketRequestSize <= sizeof input_; }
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
    size_t Buffered() const { return input_end_ - input_begin_; }
    // Size of the request the buffer starts with; needs its first 4 bytes.
    size_t FirstRequestSize() const;

    OwnedFd fd_;
    Asker asker_;
    char input_[kReadAheadBytes];
    size_t input_begin_ = 0;
    size_t input_end_ = 0;
    std::string pending_;
    size_t sent_ = 0;
    bool client_done_ = false;
};

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_CONNECTION_H
