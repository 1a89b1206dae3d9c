// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bus_connection.h"

#include <cerrno>
#include <cstdlib>

namespace zelk::tool {

bool ResolveBusAddress(const std::string& bus, const std::string& address, std::string& ret_address,
                       std::string& ret_error) {
    // An explicit address wins over the bus name, so any bus, not only system or session, can be
    // reached by giving its address.
    if (!address.empty()) {
        ret_address = address;
        return true;
    }
    if (bus == "system") {
        const char* from_environment = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // A variable set to the empty string counts as unset, so the standard system socket path
        // is used then too.
        ret_address = from_environment != nullptr && *from_environment != '\0'
                          ? from_environment
                          : "unix:path=/run/dbus/system_bus_socket";
        return true;
    }
    if (bus == "session") {
        const char* from_environment = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Unlike the system bus, the session bus has no fixed fallback path, so an unset or empty
        // variable ends in an error.
        if (from_environment != nullptr && *from_environment != '\0') {
            ret_address = from_environment;
            return true;
        }
        ret_error = "DBUS_SESSION_BUS_ADDRESS is not set; give the bus's address with --address";
        return false;
    }
    ret_error =
        "bus \"" + bus + "\" is neither system nor session; give its address with --address";
    return false;
}

int ConnectBus(const std::string& address, bool monitor, OwnedBus& ret_bus) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return r;
    // Owning the bus from here on means every early return below frees the half-configured
    // connection through BusCloser.
    OwnedBus bus(raw);
    if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0) return r;
    if (monitor && (r = sd_bus_set_monitor(bus.get(), 1)) < 0) return r;
    if ((r = sd_bus_set_bus_client(bus.get(), 1)) < 0) return r;
    // Address, monitor mode and client mode are all set before sd_bus_start, which opens the
    // connection with those settings.
    if ((r = sd_bus_start(bus.get())) < 0) return r;
    // ret_bus is assigned only after every step succeeded, so a failure leaves the caller's
    // previous value in place.
    ret_bus = std::move(bus);
    return 0;
}

namespace {

int OnDriverReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const DriverAnswer& answer = *static_cast<DriverAnswer*>(userdata);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const int error = sd_bus_message_get_errno(reply);
        // An error reply that maps to no errno value still reaches the answer as -EIO, so a null
        // reply never comes with a result of 0.
        answer(error > 0 ? -error : -EIO, nullptr);
    } else {
        answer(0, reply);
    }
    // Returning 0 tells sd-bus the reply was handled; success or failure of the question reaches
    // the caller only through the answer's arguments.
    return 0;
}

void DropAnswer(void* userdata) { delete static_cast<DriverAnswer*>(userdata); }

}  // namespace

int AskDriverAsync(sd_bus* bus, const char* member, const char* argument, uint64_t timeout_usec,
                   DriverAnswer answer) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus", member);
    if (r < 0) return r;
    OwnedMessage call(raw);
    if (argument != nullptr && (r = sd_bus_message_append(call.get(), "s", argument)) < 0) return r;
    // The answer goes on the heap because the slot outlives this call; sd-bus gets it as userdata
    // and DropAnswer deletes it.
    auto owned_answer = std::make_unique<DriverAnswer>(std::move(answer));
    sd_bus_slot* slot = nullptr;
    r = sd_bus_call_async(bus, &slot, call.get(), OnDriverReply, owned_answer.get(), timeout_usec);
    // On this failure owned_answer still owns the answer and frees it here, so the answer is never
    // called.
    if (r < 0) return r;
    // The bus owns the slot from here on, and with it the answer.
    sd_bus_slot_set_destroy_callback(slot, DropAnswer);
    owned_answer.release();
    // A floating slot is held by the bus, so dropping this reference does not cancel the call; the
    // slot and then the answer are freed after the reply, the timeout or the bus's end.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return 0;
}

}  // namespace zelk::tool
