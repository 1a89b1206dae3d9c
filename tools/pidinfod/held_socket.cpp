// SPDX-License-Identifier: LGPL-2.1-or-later
#include "held_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zelk::pidinfod {
namespace {

// Decides whether a process holds a socket by listing /proc/<pid>/fd and comparing each link's
// target with the socket's text. For each match it reads that descriptor's flags from fdinfo.
// DirCloser closes the DIR on every return.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Whether descriptor fd of pid is marked close-on-exec: the "flags:" line of
// /proc/<pid>/fdinfo/<fd> (octal open flags). False when unreadable.
bool CloseOnExec(int pid, const char* fd) {
    char path[64 + sizeof(dirent::d_name)];
    std::snprintf(path, sizeof path, "/proc/%d/fdinfo/%s", pid, fd);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char text[512];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0) return false;
    text[length] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (flags == nullptr) return false;
    // The flags field after "flags:" is octal, so strtoul parses it in base 8 before the O_CLOEXEC
    // bit is tested.
    const unsigned long value = std::strtoul(flags + 6, nullptr, 8);
    return (value & O_CLOEXEC) != 0;
}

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
    SocketHold found = SocketHold::kNotHeld;
    while (struct dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;  // "." and ".."
        // The count is raised before the test, so the entry after the first kMaxDescriptorsScanned
        // ends the scan with what was found so far.
        if (++scanned > kMaxDescriptorsScanned) break;
        char target[sizeof wanted];
        ssize_t length = readlinkat(dirfd(dir.get()), entry->d_name, target, sizeof target);
        // A target longer than the buffer comes back cut to the full buffer size, which differs
        // from any wanted length, so it never matches.
        if (length == wanted_length && std::memcmp(target, wanted, wanted_length) == 0) {
            if (CloseOnExec(pid, entry->d_name)) return SocketHold::kHeld;
            // A match without close-on-exec does not end the scan, because a later descriptor may
            // hold the socket with the flag.
            found = SocketHold::kHeldAcrossExec;
        }
    }
    return found;
}

}  // namespace zelk::pidinfod
