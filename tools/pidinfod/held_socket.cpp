// SPDX-License-Identifier: LGPL-2.1-or-later
#include "held_socket.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace zelk::pidinfod {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

SocketHold FindHeldSocket(int pid, uint64_t inode) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    std::unique_ptr<DIR, DirCloser> dir(opendir(path));
    if (!dir) return SocketHold::kUnreadable;
    char wanted[48];
    const int wanted_length = std::snprintf(wanted, sizeof wanted, "socket:[%llu]",
                                            static_cast<unsigned long long>(inode));
    size_t scanned = 0;
    while (struct dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;  // "." and ".."
        if (++scanned > kMaxDescriptorsScanned) break;
        char target[sizeof wanted];
        ssize_t length = readlinkat(dirfd(dir.get()), entry->d_name, target, sizeof target);
        if (length == wanted_length && std::memcmp(target, wanted, wanted_length) == 0) {
            return SocketHold::kHeld;
        }
    }
    return SocketHold::kNotHeld;
}

}  // namespace zelk::pidinfod
