// SPDX-License-Identifier: LGPL-2.1-or-later
// The inode of a connected socket's other end, as a bus learns it for the
// connection a client made.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ac/peer_socket.h"
#include "common/owned_fd.h"
#include "support/scratch_dir.h"

namespace {

using zelk::OwnedFd;

// fstat on a socket descriptor reports the socket's inode in st_ino, which is the value
// PeerSocketInode is compared against.
uint64_t InodeOf(int fd) {
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return st.st_ino;
}

TEST(PeerSocket, NamesTheClientsEndOfAnAcceptedConnection) {
    zelk::testing::ScratchDir scratch;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = scratch.At("bus");
    // The zeroed address supplies the terminating NUL, so the path must be strictly shorter than
    // sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    OwnedFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    OwnedFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Null address arguments skip the client's address; only the new descriptor is needed.
    OwnedFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());

    uint64_t inode = 0;
    // The lookup works from both ends: from the accepted socket it names the client's socket, and
    // from the client it names the accepted one.
    ASSERT_EQ(zelk::PeerSocketInode(accepted.get(), inode), 0);
    EXPECT_EQ(inode, InodeOf(client.get()));
    ASSERT_EQ(zelk::PeerSocketInode(client.get(), inode), 0);
    EXPECT_EQ(inode, InodeOf(accepted.get()));
}

TEST(PeerSocket, RefusesWhatHasNoPeer) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    OwnedFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    uint64_t inode = 99;
    EXPECT_EQ(zelk::PeerSocketInode(read_end.get(), inode), -ENOTSOCK);
    OwnedFd lone(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // An unconnected socket has no peer; any negative code is accepted here.
    EXPECT_LT(zelk::PeerSocketInode(lone.get(), inode), 0);
    EXPECT_EQ(zelk::PeerSocketInode(-1, inode), -EBADF);
    // None of the three failures writes the out-parameter.
    EXPECT_EQ(inode, 99u);
}

}  // namespace
