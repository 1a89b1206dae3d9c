// SPDX-License-Identifier: LGPL-2.1-or-later
// Who the callers on a bus are: each connection's process id, asked of the
// bus, and the identity the daemon gave for it when it joined. A monitor
// sees a call only after it was sent, when a short-lived caller may
// already be gone, so callers are looked up as soon as they join. Every
// question is asked without waiting: one caller's lookup never holds up
// another's.
#ifndef ZELK_TOOL_CALLER_DIRECTORY_H
#define ZELK_TOOL_CALLER_DIRECTORY_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "identity_queries.h"

namespace zelk::tool {

struct Caller {
    uint32_t pid = 0;             // 0 when the bus could not tell (the caller has left)
    bool identity_known = false;  // the daemon answered for pid when the caller joined
    std::string exe;
    std::string app_id;
};

using CallerReady = std::function<void(const Caller& caller)>;

class CallerDirectory {
public:
    // query: an ordinary connection (not a monitor) to the bus, processed
    // by the event loop that identities run on.
    CallerDirectory(sd_bus* query, IdentityQueries& identities)
        : query_(query), identities_(identities) {}
    CallerDirectory(const CallerDirectory&) = delete;
    CallerDirectory& operator=(const CallerDirectory&) = delete;

    // A unique name joined the bus: its process id is asked of the bus and
    // its identity of the daemon at once, while the caller surely runs.
    void Joined(const std::string& name);
    // A unique name left the bus: forgotten once its lookup is done.
    void Left(const std::string& name);
    // Calls ready with the caller named name once it has been looked up
    // (at once when it has been; the lookup starts now for a caller that
    // joined before the directory saw it).
    void Find(const std::string& name, CallerReady ready);

private:
    struct Entry {
        uint64_t serial =
            0;  // tells a lookup's answers from those of an earlier holder of the name
        bool ready = false;
        bool left = false;
        Caller caller;
        std::vector<CallerReady> waiting;
    };

    Entry& Start(const std::string& name);
    void PidAnswered(const std::string& name, uint64_t serial, int result, uint32_t pid);
    void IdentityAnswered(const std::string& name, uint64_t serial, int result, std::string exe,
                          std::string app_id);
    void Ready(const std::string& name, uint64_t serial);
    Entry* Current(const std::string& name, uint64_t serial);

    sd_bus* query_;
    IdentityQueries& identities_;
    uint64_t next_serial_ = 1;
    std::map<std::string, Entry> entries_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CALLER_DIRECTORY_H
