// SPDX-License-Identifier: LGPL-2.1-or-later
#include "recipient_names.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "bus_connection.h"
#include "connection_names.h"

namespace zelk::tool {

// Connects, rejects a unique name that no connection holds, fills the names from a snapshot by
// driving the connection itself, then answers from that snapshot. On failure it returns a negative
// errno with ret_error set.
int AskRecipientNames(const std::string& address, const std::string& destination,
                      std::vector<std::string>& ret_names, std::string& ret_error) {
    // Declared first, so that the connection, and any question still
    // pending on it, goes before the names its answers would fill.
    ConnectionNames names;
    OwnedBus bus;
    int r = ConnectBus(address, false, bus);
    if (r < 0) {
        ret_error = std::string("cannot connect to the bus: ") + std::strerror(-r);
        return r;
    }
    // Only a unique name is checked up front. An unknown one is reported here as -ENXIO with its
    // own message.
    if (!destination.empty() && destination[0] == ':') {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                               destination.c_str());
        // The reply is owned from here on, so it is freed on every return below.
        const OwnedMessage owned_reply(reply);
        // NameHasNoOwner is tested before r, so that case gets the specific message rather than
        // the generic failure.
        const bool unknown =
            sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner");
        sd_bus_error_free(&error);
        if (unknown) {
            ret_error = "no connection on the bus has the unique name " + destination;
            return -ENXIO;
        }
        if (r < 0) {
            ret_error = std::string("the bus did not answer GetNameOwner: ") + std::strerror(-r);
            return r;
        }
    }
    std::optional<int> snapshot;
    names.TakeSnapshot(bus.get(), [&snapshot](int result) { snapshot = result; });
    // Every question to the driver has its own timeout, so this ends.
    while (!snapshot) {
        // A positive result means work was done and more may be queued, so processing repeats
        // before waiting. Zero leads to a wait, and any negative result from either call ends with
        // an error.
        r = sd_bus_process(bus.get(), nullptr);
        if (r > 0) continue;
        if (r >= 0) r = sd_bus_wait(bus.get(), UINT64_MAX);
        if (r < 0) {
            ret_error = std::string("the bus connection failed: ") + std::strerror(-r);
            return r;
        }
    }
    // A negative snapshot result is the failure of the listing itself, passed through as the
    // return value.
    if (*snapshot < 0) {
        ret_error = std::string("the bus did not list its names: ") + std::strerror(-*snapshot);
        return *snapshot;
    }
    ret_names = names.RecipientNamesOf(destination);
    return 0;
}

}  // namespace zelk::tool
