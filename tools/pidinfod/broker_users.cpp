// SPDX-License-Identifier: LGPL-2.1-or-later
#include "broker_users.h"

#include <pwd.h>
#include <syslog.h>

#include "common/log.h"
#include "common/string_util.h"

namespace zelk::pidinfod {
namespace {

// Turns broker user names into uids through the password database; the uids go into a set, so two
// names for one uid count once.
bool LookUp(const std::string& name, uid_t& ret_uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // A failed lookup and a name with no entry (found left null) both count as not found.
    if (getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        return false;
    }
    ret_uid = found->pw_uid;
    return true;
}

}  // namespace

std::set<uid_t> ResolveBrokerUsers(const std::vector<std::string>& names) {
    std::set<uid_t> uids;
    uid_t uid;
    if (names.empty()) {
        if (LookUp(kDefaultBrokerUser, uid)) uids.insert(uid);
        return uids;
    }
    for (const std::string& name : names) {
        if (LookUp(name, uid)) {
            uids.insert(uid);
        } else {
            zelk::LogMessage(LOG_WARNING, "broker user %s does not exist; left out",
                             zelk::Printable(name).c_str());
        }
    }
    return uids;
}

}  // namespace zelk::pidinfod
