// SPDX-License-Identifier: LGPL-2.1-or-later
#include "executable_check.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/owned_fd.h"

namespace zelk::pidinfod {
namespace {

// The same number on every architecture; the C library may lack a wrapper.
#ifndef SYS_openat2
#define SYS_openat2 437
#endif

constexpr char kHostRoot[] = "/proc/1/root";

bool StatIdentity(const char* path, FileIdentity& ret_file) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    ret_file = {st.st_dev, st.st_ino, st.st_nlink};
    return true;
}

// Opens path below root as a path-only descriptor, every ".." and absolute
// link kept inside root, and refusing any symbolic link on the way: the
// exe link names a path without any, so a link there means another file.
OwnedFd OpenBelow(int root, const std::string& path) {
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);
    return OwnedFd(static_cast<int>(fd));
}

// Whether process pid shares PID 1's mount namespace.
bool InHostMountNamespace(int pid) {
    char own[64];
    std::snprintf(own, sizeof own, "/proc/%d/ns/mnt", pid);
    struct stat process_ns;
    struct stat host_ns;
    return stat(own, &process_ns) == 0 && stat("/proc/1/ns/mnt", &host_ns) == 0 &&
           process_ns.st_dev == host_ns.st_dev && process_ns.st_ino == host_ns.st_ino;
}

}  // namespace

bool RunningExecutable(int pid, FileIdentity& ret_file) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    return StatIdentity(link, ret_file);
}

ExecutableCheck CheckExecutablePath(int pid, const std::string& path, const FileIdentity& running) {
    OwnedFd root(open(kHostRoot, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        zelk::LogMessage(LOG_ERR, "cannot open %s, the host's view of executables: %s", kHostRoot,
                         std::strerror(errno));
        return ExecutableCheck::kNoHostView;
    }
    if (path.empty() || path[0] != '/') return ExecutableCheck::kNotHostFile;
    OwnedFd file = OpenBelow(root.get(), path);
    struct stat named;
    if (file.valid() && fstat(file.get(), &named) == 0 && named.st_dev == running.device &&
        named.st_ino == running.inode) {
        return ExecutableCheck::kHostFile;
    }
    // A file removed or replaced while it runs (a package upgrade) has no
    // name left, and its path now names another file or none. Only a process
    // in PID 1's own mount namespace was started from the host's file at
    // that path; anywhere else the path may have named anything.
    if (running.links == 0 && InHostMountNamespace(pid)) return ExecutableCheck::kHostFile;
    return ExecutableCheck::kNotHostFile;
}

}  // namespace zelk::pidinfod
