// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a process still holds a given socket among its open files: what
// ties a process id to the connection a broker asks about.
#ifndef ZELK_PIDINFOD_HELD_SOCKET_H
#define ZELK_PIDINFOD_HELD_SOCKET_H

#include <cstddef>
#include <cstdint>

namespace zelk::pidinfod {

// Descriptors looked at per request at most: a process with a larger table
// must not hold the daemon up (a scan of them all takes about a millisecond).
// Past them the socket counts as not held; a bus connection is opened early
// in a program's life and so has a low number.
constexpr size_t kMaxDescriptorsScanned = 1024;

enum class SocketHold {
    kHeld,        // one of the first kMaxDescriptorsScanned descriptors is it
    kNotHeld,     // none of them is
    kUnreadable,  // /proc/<pid>/fd could not be listed
};

// Looks through /proc/<pid>/fd, in descriptor order, for "socket:[inode]".
SocketHold FindHeldSocket(int pid, uint64_t inode);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_HELD_SOCKET_H
