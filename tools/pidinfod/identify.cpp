// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identify.h"

#include <errno.h>
#include <syslog.h>

#include <cstring>
#include <utility>

#include "common/log.h"
#include "common/proc_identity.h"
#include "executable_check.h"
#include "held_socket.h"
#include "process_handle.h"

namespace zelk::pidinfod {
namespace {

using identity::IdentityStatus;

Identity Unidentified(IdentityStatus status) {
    Identity result;
    result.status = status;
    return result;
}

// A read failed: because the process ended (its pid may name another one
// by now), or for another reason.
Identity Failed(const ProcessHandle& process, IdentityStatus otherwise) {
    return Unidentified(process.StillAlive() ? otherwise : IdentityStatus::kNoProcess);
}

}  // namespace

Identity Identify(const Request& request, const Asker& asker) {
    const int pid = request.pid;
    ProcessHandle process;
    if (!process.Open(pid)) return Unidentified(IdentityStatus::kNoProcess);

    // Noted first: whatever the process runs when the reads end must be this.
    FileIdentity running;
    const bool noted = RunningExecutable(pid, running);
    const int note_error = errno;
    if (!asker.privileged && !ProcessOwnedBy(pid, asker.uid)) {
        if (!process.StillAlive()) return Unidentified(IdentityStatus::kNoProcess);
        zelk::LogMessage(LOG_NOTICE,
                         "uid %u asked about process %d, which is not its own; answered with "
                         "nothing",
                         static_cast<unsigned>(asker.uid), pid);
        return Unidentified(IdentityStatus::kNotPermitted);
    }
    if (!noted) {
        // A kernel thread or a process that ended has no executable to name;
        // anything else means the daemon cannot read what it must.
        if (note_error != ENOENT) {
            zelk::LogMessage(LOG_ERR, "cannot follow the executable of process %d: %s", pid,
                             std::strerror(note_error));
        }
        return Failed(process, IdentityStatus::kUnreadable);
    }

    if (request.socket_inode != 0) {
        switch (FindHeldSocket(pid, request.socket_inode)) {
            case SocketHold::kHeld:
                break;
            case SocketHold::kNotHeld:
            case SocketHold::kHeldAcrossExec:
                return Failed(process, IdentityStatus::kNoSocket);
            case SocketHold::kUnreadable:
                return Failed(process, IdentityStatus::kUnreadable);
        }
    }

    std::string exe_path = GetPidExePath(pid);
    std::string app_id = GetQuorvaneApplicationId(pid);
    const ExecutableCheck check = exe_path.empty() ? ExecutableCheck::kNotHostFile
                                                   : CheckExecutablePath(pid, exe_path, running);

    // A tracer can make the process do anything; it must not borrow the
    // process's identity. Checked after the reads, nearest the answer.
    const int tracer = TracerOf(pid);
    if (tracer > 0) {
        zelk::LogMessage(LOG_WARNING,
                         "process %d is traced by process %d; answered with no identity", pid,
                         tracer);
        return Failed(process, IdentityStatus::kTraced);
    }
    if (tracer < 0) return Failed(process, IdentityStatus::kUnreadable);

    // An execve since the first note would make the reads describe two
    // programs; a process that exec'd no longer is the one that connected.
    FileIdentity still;
    const bool same = RunningExecutable(pid, still) && SameFile(still, running);
    if (!process.StillAlive()) return Unidentified(IdentityStatus::kNoProcess);
    if (!same) {
        return Unidentified(request.socket_inode != 0 ? IdentityStatus::kNoSocket
                                                      : IdentityStatus::kUnreadable);
    }
    if (exe_path.empty()) return Unidentified(IdentityStatus::kUnreadable);

    Identity result;
    switch (check) {
        case ExecutableCheck::kHostFile:
            result.status = IdentityStatus::kIdentified;
            result.exe_path = std::move(exe_path);
            result.app_id = std::move(app_id);
            break;
        case ExecutableCheck::kNotHostFile:
            result.status = IdentityStatus::kOtherNamespace;
            result.app_id = std::move(app_id);
            break;
        case ExecutableCheck::kNoHostView:
            result.status = IdentityStatus::kUnreadable;
            break;
    }
    return result;
}

}  // namespace zelk::pidinfod
