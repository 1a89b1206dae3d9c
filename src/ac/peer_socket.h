// SPDX-License-Identifier: LGPL-2.1-or-later
// The other end of a connected UNIX stream socket, as the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) tell it: a bus learns the inode of the
// socket its client holds, which the identity daemon then finds among the
// client process's open files.
#ifndef ZELK_AC_PEER_SOCKET_H
#define ZELK_AC_PEER_SOCKET_H

#include <cstdint>

namespace zelk {

// 0 with ret_inode, or a negative errno value: -ENOTSOCK for a descriptor
// that is no socket, -ENOTCONN when the socket has no peer, another value
// when the diagnostics cannot be asked.
int PeerSocketInode(int fd, uint64_t& ret_inode);

}  // namespace zelk

#endif  // ZELK_AC_PEER_SOCKET_H
