// SPDX-License-Identifier: LGPL-2.1-or-later
// Connections to a D-Bus bus through sd-bus, owned by smart pointers.
#ifndef ZELK_TOOL_BUS_CONNECTION_H
#define ZELK_TOOL_BUS_CONNECTION_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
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
bool ResolveBusAddress(const std::string& bus, const std::string& address, std::string& ret_address,
                       std::string& ret_error);

// Connects to the bus at address as a client (sends Hello). With monitor
// set, the connection is made ready to become a monitor: sd-bus then hands
// every message it reads to the caller instead of answering it. Returns 0
// or a negative errno value; ret_bus is untouched on failure.
int ConnectBus(const std::string& address, bool monitor, OwnedBus& ret_bus);

// What an asynchronous question to the bus driver hands back: 0 and the
// reply, or a negative errno value and a null reply (the name is unknown,
// the bus did not answer in time or the connection ended).
using DriverAnswer = std::function<void(int result, sd_bus_message* reply)>;

// Sends the bus driver (org.freedesktop.DBus) the method call member with
// one string argument (none when argument is null) and returns at once;
// answer is called from the connection's processing once the reply is in,
// or after timeout_usec. Returns 0, or a negative errno value when the call
// could not be sent (answer is then never called). A connection freed
// before the reply drops answer without calling it.
int AskDriverAsync(sd_bus* bus, const char* member, const char* argument, uint64_t timeout_usec,
                   DriverAnswer answer);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_BUS_CONNECTION_H
