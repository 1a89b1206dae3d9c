#include "bus_connection.h"

#include <cerrno>
#include <cstdlib>

namespace zelk::tool {

bool ResolveBusAddress(const std::string& bus, const std::string& address,
                       std::string& ret_address, std::string& ret_error) {
    if (!address.empty()) {
        ret_address = address;
        return true;
    }
    if (bus == "system") {
        const char* from_environment = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        ret_address = from_environment != nullptr && *from_environment != '\0'
                          ? from_environment
                          : "unix:path=/run/dbus/system_bus_socket";
        return true;
    }
    if (bus == "session") {
        const char* from_environment = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (from_environment != nullptr && *from_environment != '\0') {
            ret_address = from_environment;
            return true;
        }
        ret_error = "DBUS_SESSION_BUS_ADDRESS is not set; give the bus's address with --address";
        return false;
    }
    ret_error = "bus \"" + bus + "\" is neither system nor session; give its address with --address";
    return false;
}

int ConnectBus(const std::string& address, bool monitor, OwnedBus& ret_bus) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return r;
    OwnedBus bus(raw);
    if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0) return r;
    if (monitor && (r = sd_bus_set_monitor(bus.get(), 1)) < 0) return r;
    if ((r = sd_bus_set_bus_client(bus.get(), 1)) < 0) return r;
    if ((r = sd_bus_start(bus.get())) < 0) return r;
    ret_bus = std::move(bus);
    return 0;
}

int AskConnectionPid(sd_bus* bus, const std::string& name, uint64_t timeout_usec,
                     uint32_t& ret_pid) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "GetConnectionUnixProcessID");
    if (r < 0) return r;
    OwnedMessage call(raw);
    if ((r = sd_bus_message_append(call.get(), "s", name.c_str())) < 0) return r;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply_raw = nullptr;
    r = sd_bus_call(bus, call.get(), timeout_usec, &error, &reply_raw);
    sd_bus_error_free(&error);
    if (r < 0) return r;
    OwnedMessage reply(reply_raw);
    uint32_t pid = 0;
    if ((r = sd_bus_message_read(reply.get(), "u", &pid)) < 0) return r;
    ret_pid = pid;
    return 0;
}

}  // namespace zelk::tool
