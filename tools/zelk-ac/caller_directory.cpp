#include "caller_directory.h"

#include "ac/pid_info_client.h"
#include "bus_connection.h"

namespace zelk::tool {
namespace {

// How long a question to the bus may take before the caller counts as
// unknown.
constexpr uint64_t kPidQuestionTimeoutUsec = 2 * 1000 * 1000;

}  // namespace

void CallerDirectory::Joined(const std::string& name) {
    Caller caller;
    if (AskConnectionPid(query_, name, kPidQuestionTimeoutUsec, caller.pid) == 0 &&
        get_pid_info(static_cast<int>(caller.pid), caller.exe, caller.app_id) == 0) {
        caller.identity_known = !(caller.exe.empty() && caller.app_id.empty());
    }
    callers_[name] = std::move(caller);
}

void CallerDirectory::Left(const std::string& name) { callers_.erase(name); }

const Caller& CallerDirectory::Find(const std::string& name) {
    Caller& caller = callers_[name];
    if (caller.pid == 0) {
        uint32_t pid = 0;
        if (AskConnectionPid(query_, name, kPidQuestionTimeoutUsec, pid) == 0) caller.pid = pid;
    }
    return caller;
}

}  // namespace zelk::tool
