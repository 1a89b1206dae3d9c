// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/peer_socket.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

#include "common/owned_fd.h"

namespace zelk {

int PeerSocketInode(int fd, uint64_t& ret_inode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    if (!S_ISSOCK(st.st_mode)) return -ENOTSOCK;
    // The diagnostics name sockets by 32-bit inodes.
    if (st.st_ino > UINT32_MAX) return -EOVERFLOW;

    // A private netlink socket for this one query, closed by OwnedFd on every return.
    OwnedFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid()) return -errno;

    struct {
        struct nlmsghdr header;
        struct unix_diag_req request;
    } query;
    std::memset(&query, 0, sizeof query);
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    // All state bits set: the socket is matched by inode, whatever its state.
    query.request.udiag_states = ~0u;
    query.request.udiag_ino = static_cast<uint32_t>(st.st_ino);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    // No cookie: the inode alone names the socket.
    query.request.udiag_cookie[0] = ~0u;
    query.request.udiag_cookie[1] = ~0u;

    // Zeroed, so nl_pid is 0, which addresses the kernel.
    struct sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<struct sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        return -errno;
    }

    // A single receive: only the first datagram is examined. The alignment lets the buffer be read
    // as netlink headers.
    alignas(struct nlmsghdr) char buffer[8192];
    ssize_t length;
    do {
        length = recv(diag.get(), buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return -errno;

    for (auto* header = reinterpret_cast<struct nlmsghdr*>(buffer);
         NLMSG_OK(header, static_cast<unsigned>(length)); header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const struct nlmsgerr*>(NLMSG_DATA(header));
            // The kernel puts a negative errno in nlmsgerr; a zero or positive value is reported
            // as -EPROTO.
            return error->error < 0 ? error->error : -EPROTO;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        const auto* message = static_cast<const struct unix_diag_msg*>(NLMSG_DATA(header));
        if (message->udiag_ino != st.st_ino) continue;
        auto* attribute =
            reinterpret_cast<struct rtattr*>(const_cast<struct unix_diag_msg*>(message) + 1);
        // Bytes left for attributes after the fixed unix_diag_msg.
        int rest = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
        for (; RTA_OK(attribute, rest); attribute = RTA_NEXT(attribute, rest)) {
            if (attribute->rta_type == UNIX_DIAG_PEER &&
                RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
                uint32_t peer;
                std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
                // A peer inode of 0 means no other end.
                if (peer == 0) return -ENOTCONN;
                ret_inode = peer;
                return 0;
            }
        }
        // The first matching message without a peer attribute ends the search; no later message is
        // looked at.
        return -ENOTCONN;
    }
    // The received data held no message for this inode.
    return -EPROTO;
}

}  // namespace zelk
