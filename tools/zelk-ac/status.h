// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac status: asks a running bus whether it enforces the rules, through
// the method the enforcing hosts serve on the bus driver's object
// (org.qel.ZelkAc1.GetStatus), and says what an administrator must know:
// the mode, how many rules are in force and since when, whether the
// configuration files changed since (a reload is due), which files the last
// build refused, and whether the bus is older than the one the archive
// offers.
#ifndef ZELK_TOOL_STATUS_H
#define ZELK_TOOL_STATUS_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zelk::tool {

struct StatusOptions {
    std::string root_dir;  // the configuration the rules were built from
    std::string bus;       // system, session, or a name with --address
    std::string address;   // where to connect; empty: the system or session bus
    bool json = false;
};

// What the bus answered.
struct BusStatus {
    bool served = false;  // false: the bus has no zelk-ac module (nothing enforces)
    std::string mode;     // "enforce", "audit", "disabled"
    uint32_t rules = 0;
    int64_t rules_built = 0;  // seconds since the epoch
    std::vector<std::string> refused_files;
    std::string library_version;
    std::string host_version;
};

// Asks the bus on a connection. Returns 0 (status.served tells whether the
// bus knows the method) or a negative errno value with ret_error.
int AskBusStatus(sd_bus* bus, BusStatus& status, std::string& ret_error);

// 0 enforcing, 1 the bus answered but does not enforce, 4 it could not be
// asked.
int RunStatus(const StatusOptions& options, std::ostream& out, std::ostream& err);

// The newest change (modification of a file, or of a folder's entries) under
// the configuration roots, in seconds since the epoch; 0 when there is none.
int64_t NewestConfigurationChange(const std::string& root_dir);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_STATUS_H
