// Connections to a D-Bus bus through sd-bus, owned by smart pointers.
#ifndef ZELK_TOOL_BUS_CONNECTION_H
#define ZELK_TOOL_BUS_CONNECTION_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zelk::tool {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using OwnedBus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageReleaser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using OwnedMessage = std::unique_ptr<sd_bus_message, MessageReleaser>;

// The address to connect to: address when given; else, for the buses named
// "system" and "session", the address the environment names for them
// (DBUS_SYSTEM_BUS_ADDRESS or the standard system socket;
// DBUS_SESSION_BUS_ADDRESS). Returns false with ret_error when there is
// none; ret_address is untouched then.
bool ResolveBusAddress(const std::string& bus, const std::string& address,
                       std::string& ret_address, std::string& ret_error);

// Connects to the bus at address as a client (sends Hello). With monitor
// set, the connection is made ready to become a monitor: sd-bus then hands
// every message it reads to the caller instead of answering it. Returns 0
// or a negative errno value; ret_bus is untouched on failure.
int ConnectBus(const std::string& address, bool monitor, OwnedBus& ret_bus);

// Asks the bus for the process id of the connection named name, waiting at
// most timeout_usec. Returns 0 with the id in ret_pid, or a negative errno
// value (the connection has left the bus, the bus did not answer).
int AskConnectionPid(sd_bus* bus, const std::string& name, uint64_t timeout_usec,
                     uint32_t& ret_pid);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_BUS_CONNECTION_H
