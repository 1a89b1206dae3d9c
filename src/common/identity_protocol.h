// SPDX-License-Identifier: LGPL-2.1-or-later
// What the identity daemon (zelk-pidinfod) and its clients say to each other
// on its socket (kPidInfoSocketPath). One connection carries any number of
// requests; the daemon answers them in the order they came, one reply each.
//
// Two kinds of request, told apart by their first four bytes:
//
//  - A process request: the process id alone, 4 bytes, a signed 32-bit
//    integer in host byte order (positive for a real process). Its reply is
//    the executable path, a NUL, the application id and a NUL, without a
//    status: the form every earlier client speaks.
//
//  - A connection request (SocketRequest, 16 bytes): kSocketRequestTag, the
//    process id, and the inode of the socket that the process must hold (the
//    client end of a bus connection; 0 to leave that check out). Its reply
//    starts with one status byte (IdentityStatus), then the executable path,
//    a NUL, the application id and a NUL.
//
// Either reply is at most kMaxReply bytes and sent in one piece. A part that
// cannot be sent faithfully is sent empty, never shortened.
#ifndef ZELK_COMMON_IDENTITY_PROTOCOL_H
#define ZELK_COMMON_IDENTITY_PROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "zelk_ac.h"

namespace zelk::identity {

// Marks a connection request; never a process id (those are positive).
constexpr int32_t kSocketRequestTag = -0x7a6c6b01;

struct SocketRequest {
    int32_t tag = kSocketRequestTag;
    int32_t pid = 0;
    uint64_t socket_inode = 0;
};
static_assert(sizeof(SocketRequest) == 16, "a connection request is 16 bytes");
static_assert(offsetof(SocketRequest, socket_inode) == 8, "the inode follows tag and pid");

constexpr size_t kProcessRequestSize = 4;
constexpr size_t kSocketRequestSize = sizeof(SocketRequest);

// Largest reply of either kind.
constexpr size_t kMaxReply = 8192;

// The status byte of a connection reply. The values are those of the C
// interface's ZelkAcIdentityStatus that a daemon can give; the client adds
// the ones about reaching the daemon.
enum class IdentityStatus : uint8_t {
    // The executable path is the file the process runs, and the application
    // id is that of its unit (either may be empty: no application unit).
    kIdentified = ZELK_AC_IDENTITY_IDENTIFIED,
    // No such process, or it ended while it was being read. Both parts empty.
    kNoProcess = ZELK_AC_IDENTITY_NO_PROCESS,
    // The process does not hold the socket named in the request (it closed
    // it, exec'd with it close-on-exec, or the pid names another process).
    // Both parts empty.
    kNoSocket = ZELK_AC_IDENTITY_NO_SOCKET,
    // Another process traces it. Both parts empty.
    kTraced = ZELK_AC_IDENTITY_TRACED,
    // The client may not ask about this process. Both parts empty.
    kNotPermitted = ZELK_AC_IDENTITY_NOT_PERMITTED,
    // The path the process names for its executable is not, as the host sees
    // it, the file the process runs (another mount namespace, a container, a
    // file bound over the path). The executable part is empty; the
    // application id is given.
    kOtherNamespace = ZELK_AC_IDENTITY_OTHER_NAMESPACE,
    // /proc could not be read for another reason. Both parts empty.
    kUnreadable = ZELK_AC_IDENTITY_UNREADABLE,
};

}  // namespace zelk::identity

#endif  // ZELK_COMMON_IDENTITY_PROTOCOL_H
