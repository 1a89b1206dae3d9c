// Who the callers on a bus are: each connection's process id, asked of the
// bus, and the identity the daemon gave for it when it joined. A monitor
// sees a call only after it was sent, when a short-lived caller may
// already be gone, so callers are looked up as soon as they join.
#ifndef ZELK_TOOL_CALLER_DIRECTORY_H
#define ZELK_TOOL_CALLER_DIRECTORY_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>

namespace zelk::tool {

struct Caller {
    uint32_t pid = 0;            // 0 while unknown
    bool identity_known = false;  // the daemon answered for pid when the caller joined
    std::string exe;
    std::string app_id;
};

class CallerDirectory {
public:
    // query: an ordinary connection (not a monitor) to the bus.
    explicit CallerDirectory(sd_bus* query) : query_(query) {}
    CallerDirectory(const CallerDirectory&) = delete;
    CallerDirectory& operator=(const CallerDirectory&) = delete;

    // A unique name joined the bus: its process id is asked of the bus and
    // its identity of the daemon at once, while the caller surely runs.
    void Joined(const std::string& name);
    // A unique name left the bus: forgotten.
    void Left(const std::string& name);
    // The caller named name; its pid is asked for now when not known yet,
    // and stays 0 when the bus cannot tell (the caller has left).
    const Caller& Find(const std::string& name);

private:
    sd_bus* query_;
    std::map<std::string, Caller> callers_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CALLER_DIRECTORY_H
