// SPDX-License-Identifier: LGPL-2.1-or-later
// A hold on one process that survives the reuse of its pid: everything read
// about the process through /proc/<pid> between Open and a successful
// StillAlive belongs to that one process, because its pid cannot be given to
// another process while it lives.
#ifndef ZELK_PIDINFOD_PROCESS_HANDLE_H
#define ZELK_PIDINFOD_PROCESS_HANDLE_H

#include <sys/types.h>

#include "common/owned_fd.h"

namespace zelk::pidinfod {

class ProcessHandle {
public:
    // Takes hold of process pid: a pidfd, or, on kernels without pidfds, the
    // process's start time. False when pid names no process: zero or less,
    // not running, or a thread other than a process's main thread.
    bool Open(int pid);

    // True when the process held is still alive (a zombie counts: its pid is
    // not free yet), so that the pid has named it all along.
    bool StillAlive() const;

private:
    int pid_ = 0;
    OwnedFd pidfd_;
    unsigned long long start_time_ = 0;  // used without a pidfd
};

// The TracerPid of /proc/<pid>/status: the pid of the process tracing pid
// (ptrace), 0 when none does, -1 when the file cannot be read.
int TracerOf(int pid);

// Whether the real, effective and saved user ids of process pid are all
// uid (from /proc/<pid>/status); false when they are not or cannot be read.
bool ProcessOwnedBy(int pid, uid_t uid);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_PROCESS_HANDLE_H
