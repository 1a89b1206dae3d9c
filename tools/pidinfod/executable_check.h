// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the executable path read for a process names, as the host sees
// it, the very file the process runs. The exe link of /proc names the file
// as it is reached in the process's own mount namespace: a process that made
// its own namespace and bound another program over an allowed path would
// otherwise be named by that path.
//
// The host's view is PID 1's (/proc/1/root), not the daemon's: the daemon's
// unit gives it private mounts.
#ifndef ZELK_PIDINFOD_EXECUTABLE_CHECK_H
#define ZELK_PIDINFOD_EXECUTABLE_CHECK_H

#include <sys/types.h>

#include <string>

namespace zelk::pidinfod {

// One file, as stat tells it apart from every other.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;  // 0: the file has no name left (removed or replaced)
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The file process pid runs now (/proc/<pid>/exe followed). False, with
// errno set, when there is none to follow: no such process, a kernel thread,
// a process that ended, or no permission.
bool RunningExecutable(int pid, FileIdentity& ret_file);

enum class ExecutableCheck {
    // path, opened in the host's view, is the file running; or the process
    // lives in PID 1's mount namespace and its file was removed or replaced
    // while it ran (a package upgrade), so path is where it was started from.
    kHostFile,
    // path names another file or nothing in the host's view, or cannot be
    // reached there without following a symbolic link or through a folder
    // closed to the daemon.
    kNotHostFile,
    // The host's view could not be opened (/proc/1/root).
    kNoHostView,
};

// Checks path, the executable path read for process pid, against running,
// the file pid runs (from RunningExecutable). Logs when the host's view
// cannot be opened.
ExecutableCheck CheckExecutablePath(int pid, const std::string& path, const FileIdentity& running);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_EXECUTABLE_CHECK_H
