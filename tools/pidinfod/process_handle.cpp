// SPDX-License-Identifier: LGPL-2.1-or-later
#include "process_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::pidinfod {
namespace {

// The same numbers on every architecture; the C library may lack wrappers.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// Reads the start of /proc/<pid>/<name> into buffer, NUL-terminated; the
// number of bytes read, or -1.
ssize_t ReadProcFile(int pid, const char* name, char* buffer, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
    OwnedFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return -1;
    ssize_t length;
    do {
        length = read(file.get(), buffer, size - 1);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return -1;
    buffer[length] = '\0';
    return length;
}

// Field 22 of /proc/<pid>/stat, the start time in clock ticks after boot;
// 0 when it cannot be read. The command name (field 2) may hold spaces and
// parentheses, so fields are counted from its last ')'.
unsigned long long StartTime(int pid) {
    char stat[1024];
    if (ReadProcFile(pid, "stat", stat, sizeof stat) < 0) return 0;
    const char* at = std::strrchr(stat, ')');
    if (!at) return 0;
    ++at;
    for (int field = 3; field < 22; ++field) {
        at = std::strchr(at + 1, ' ');
        if (!at) return 0;
    }
    return std::strtoull(at + 1, nullptr, 10);
}

}  // namespace

bool ProcessHandle::Open(int pid) {
    pid_ = pid;
    pidfd_.reset();
    start_time_ = 0;
    if (pid <= 0) return false;
    pidfd_.reset(PidfdOpen(pid));
    if (pidfd_.valid()) return true;
    if (errno != ENOSYS) return false;
    // No pidfds: the start time tells a later process under the same pid
    // apart, unless both started within one clock tick.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    start_time_ = StartTime(pid);
    return start_time_ != 0;
}

bool ProcessHandle::StillAlive() const {
    // Signal 0 only asks whether the process exists: EPERM (a process the
    // daemon may not signal, as under a unit without CAP_KILL) still means
    // it does; only ESRCH means it is gone.
    if (pidfd_.valid()) return PidfdSendSignal(pidfd_.get(), 0) == 0 || errno == EPERM;
    return start_time_ != 0 && StartTime(pid_) == start_time_;
}

int TracerOf(int pid) {
    // TracerPid is among the first lines; the file's start is enough.
    char status[1024];
    if (ReadProcFile(pid, "status", status, sizeof status) < 0) return -1;
    const char* line = std::strstr(status, "\nTracerPid:");
    if (!line) return -1;
    char* end = nullptr;
    long tracer = std::strtol(line + std::strlen("\nTracerPid:"), &end, 10);
    if (end == line + std::strlen("\nTracerPid:") || tracer < 0) return -1;
    return static_cast<int>(tracer);
}

bool ProcessOwnedBy(int pid, uid_t uid) {
    // "Uid:" then the real, effective, saved and file-system ids; it follows
    // TracerPid among the first lines.
    char status[1024];
    if (ReadProcFile(pid, "status", status, sizeof status) < 0) return false;
    const char* at = std::strstr(status, "\nUid:");
    if (!at) return false;
    at += std::strlen("\nUid:");
    for (int field = 0; field < 3; ++field) {
        char* end = nullptr;
        errno = 0;
        unsigned long id = std::strtoul(at, &end, 10);
        if (end == at || errno != 0 || id != static_cast<unsigned long>(uid)) return false;
        at = end;
    }
    return true;
}

}  // namespace zelk::pidinfod
