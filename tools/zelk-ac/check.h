// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac check: the library's decision on one method call, and why.
#ifndef ZELK_TOOL_CHECK_H
#define ZELK_TOOL_CHECK_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelk::tool {

struct CheckOptions {
    std::string root_dir;
    std::string bus;
    // The caller: a process whose identity the identity daemon gives (pid
    // above 0), or an executable path and application id as given.
    int pid = 0;
    std::string exe;
    std::string app_id;
    std::string destination;
    std::string path;
    std::optional<std::string> interface;  // nullopt: the call has no interface header
    std::string member;
    // For a org.freedesktop.DBus.Properties call: its first argument, the
    // interface whose property is read or set (nullopt: none).
    std::optional<std::string> property_interface;
    // The names of the connection the call reaches; empty: the destination
    // is its only name.
    std::vector<std::string> recipient_names;
    // A running bus to ask for the names of the connection the call
    // reaches, when recipient_names is empty (empty: none).
    std::string address;
    bool json = false;
};

// kExitOk when every rule that selects the call allows it (or none
// selects it), kExitDenied when one denies it, kExitUsage when
// property_interface is given for a call whose interface is not
// org.freedesktop.DBus.Properties, or when the destination is a unique name
// whose connection's names are neither given nor asked of a bus (they
// cannot be known offline); kExitFailure when the bus at address cannot be
// asked or has no such unique name.
int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CHECK_H
