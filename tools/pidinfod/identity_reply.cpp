#include "identity_reply.h"

#include <errno.h>
#include <signal.h>

#include "ac/pid_info_client.h"
#include "common/proc_identity.h"

namespace zelk::pidinfod {
namespace {

// kill(pid, 0) checks existence; pids of zero or less would address process
// groups, so they never name a process here.
bool ProcessExists(int pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

std::string IdentityReply(int pid) {
    std::string exe_path;
    std::string app_id;
    if (ProcessExists(pid)) {
        exe_path = GetPidExePath(pid);
        app_id = GetQuorvaneApplicationId(pid);
    }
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
