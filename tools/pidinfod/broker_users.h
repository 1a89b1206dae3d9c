// SPDX-License-Identifier: LGPL-2.1-or-later
// The users whose bus brokers may ask the daemon about any process and are
// served ahead of other clients (root always is).
#ifndef ZELK_PIDINFOD_BROKER_USERS_H
#define ZELK_PIDINFOD_BROKER_USERS_H

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace zelk::pidinfod {

// The user of the system bus's broker, taken when no broker user is named.
constexpr char kDefaultBrokerUser[] = "messagebus";

// The uids of the named users; with no names, that of kDefaultBrokerUser if
// it exists. A named user that does not exist is logged and left out: the
// daemon still serves root and every user about its own processes.
std::set<uid_t> ResolveBrokerUsers(const std::vector<std::string>& names);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_BROKER_USERS_H
