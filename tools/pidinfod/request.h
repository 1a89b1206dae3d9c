// SPDX-License-Identifier: LGPL-2.1-or-later
// One request as the daemon takes it off a client's stream, and the client
// that asked it.
#ifndef ZELK_PIDINFOD_REQUEST_H
#define ZELK_PIDINFOD_REQUEST_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zelk::pidinfod {

struct Request {
    // A connection request: its reply starts with a status byte.
    bool with_status = false;
    int32_t pid = 0;
    // The socket the process must still hold; 0 when none is named (always
    // so for a process request).
    uint64_t socket_inode = 0;
};

// Who asks, as the kernel told at accept (SO_PEERCRED).
struct Asker {
    uid_t uid = 0;
    // Root or a broker user: may ask about any process, and is served first.
    bool privileged = false;
};

// Builds the reply for one request.
using ReplyFunction = std::string (*)(const Request& request, const Asker& asker);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_REQUEST_H
