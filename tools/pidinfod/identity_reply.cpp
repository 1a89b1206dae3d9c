// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identity_reply.h"

#include <syslog.h>

#include "ac/pid_info_client.h"
#include "common/log.h"
#include "common/proc_identity.h"
#include "process_handle.h"

namespace zelk::pidinfod {
namespace {

// Executable path and application id of one process, read while it is held;
// both empty when the process is gone, has become another under the same
// pid, or is traced.
void ReadIdentity(int pid, std::string& ret_exe_path, std::string& ret_app_id) {
    ProcessHandle process;
    if (!process.Open(pid)) return;
    std::string exe_path = GetPidExePath(pid);
    std::string app_id = GetQuorvaneApplicationId(pid);
    // A tracer can make the process do anything; it must not borrow the
    // process's identity. Checked after the reads, nearest the answer.
    int tracer = TracerOf(pid);
    if (tracer != 0) {
        if (tracer > 0) {
            zelk::LogMessage(LOG_WARNING,
                             "process %d is traced by process %d; answered with no identity", pid,
                             tracer);
        }
        return;
    }
    if (!process.StillAlive()) return;
    ret_exe_path.swap(exe_path);
    ret_app_id.swap(app_id);
}

}  // namespace

std::string IdentityReply(int pid) {
    std::string exe_path;
    std::string app_id;
    ReadIdentity(pid, exe_path, app_id);
    const size_t limit = static_cast<size_t>(kPidInfoMaxReply);
    if (app_id.find('\0') != std::string::npos || app_id.size() + 2 > limit) app_id.clear();
    if (exe_path.size() + 1 + app_id.size() + 1 > limit) exe_path.clear();

    std::string reply;
    reply.reserve(exe_path.size() + app_id.size() + 2);
    reply += exe_path;
    reply.push_back('\0');
    reply += app_id;
    reply.push_back('\0');
    return reply;
}

}  // namespace zelk::pidinfod
