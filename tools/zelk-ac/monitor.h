// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac monitor: watches the method calls on a running bus as a monitor
// and prints, for each one a rule selects, who called and what the library
// decides and why. It changes nothing on the bus: an audit, dry-run view.
#ifndef ZELK_TOOL_MONITOR_H
#define ZELK_TOOL_MONITOR_H

#include <ostream>
#include <string>

namespace zelk::tool {

struct MonitorOptions {
    std::string root_dir;
    std::string bus;      // the rules' bus, as entities name it in dbus_type
    std::string address;  // where to connect; empty: the system or session bus
    bool json = false;    // one JSON object per line
};

// Runs until SIGINT or SIGTERM (kExitOk) or until the bus connection ends
// (kExitFailure).
int RunMonitor(const MonitorOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_MONITOR_H
