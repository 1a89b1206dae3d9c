// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a process still holds a given socket among its open files: what
// ties a process id to the connection a broker asks about. It must hold it
// through a descriptor marked close-on-exec, as every bus library opens its
// socket: a descriptor that a process keeps across execve() has none, so a
// program that replaced the one that connected, or that inherited the
// socket through an exec, never passes for the connecting process.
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
    kHeld,            // one of the first kMaxDescriptorsScanned descriptors is
                      // it, marked close-on-exec
    kHeldAcrossExec,  // it is held, but only without close-on-exec
    kNotHeld,         // none of them is
    kUnreadable,      // /proc/<pid>/fd could not be listed
};

// Looks through /proc/<pid>/fd, in descriptor order, for "socket:[inode]",
// and reads the flags of each match in /proc/<pid>/fdinfo.
SocketHold FindHeldSocket(int pid, uint64_t inode);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_HELD_SOCKET_H
