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

// The id of the mount that holds the file fd refers to; 0 when unknown.
uint64_t MountOf(int fd) {
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 ||
        !(st.stx_mask & STATX_MNT_ID)) {
        return 0;
    }
    return st.stx_mnt_id;
}

// Whether the file pid runs lies on the very mount that holds, in the host's
// view, the folder of path: true for a program a package upgrade replaced in
// place, false for a file bound over the path in another mount namespace
// (where the process may still name the host's path).
bool OnHostMountOf(int pid, int root, const std::string& path) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    OwnedFd running(open(link, O_PATH | O_CLOEXEC));
    const size_t slash = path.find_last_of('/');
    OwnedFd folder = OpenBelow(root, slash == 0 ? std::string("/") : path.substr(0, slash));
    if (!running.valid() || !folder.valid()) return false;
    const uint64_t running_mount = MountOf(running.get());
    return running_mount != 0 && running_mount == MountOf(folder.get());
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
    // The file must also lie on the host's own mount of the path's folder:
    // a file bound over the path in another namespace and then removed
    // reads the same way, and a process of the host's namespace may run it
    // through that namespace's /proc/PID/root.
    if (running.links == 0 && InHostMountNamespace(pid) && OnHostMountOf(pid, root.get(), path)) {
        return ExecutableCheck::kHostFile;
    }
    return ExecutableCheck::kNotHostFile;
}

}  // namespace zelk::pidinfod
