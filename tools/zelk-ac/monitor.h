// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac monitor: watches a running bus as a monitor and prints, for each
// method call a rule selects, who called, what was decided and why. A bus
// that enforces or audits reports its own decisions (the library's
// Decision signal, which only monitors receive), and those are printed; on
// another bus the monitor judges each call itself, after the fact, with the
// files' rules and the caller as the identity daemon tells now, and says
// so. It changes nothing on the bus.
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
