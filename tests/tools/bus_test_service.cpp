// SPDX-License-Identifier: LGPL-2.1-or-later
// A small D-Bus service for the monitor test: owns a name on the bus at an
// address, answers Write and Read calls on one object, has one read-write
// property (Color), and is introspectable. It waits delay_ms before
// handling each call to it (by its name or its unique name), so that
// short-lived clients stay on the bus while a monitor asks who they are.
//
//   bus_test_service ADDRESS NAME READY_FILE DELAY_MS [queue]
//
// Writes READY_FILE once it owns NAME (with "queue": once it owns it or
// waits in its queue); stops on SIGTERM or SIGINT.
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;
std::string color = "blue";
unsigned delay_ms = 0;
const char* own_name = nullptr;

void OnSignal(int) { stop = 1; }

int Write(sd_bus_message* call, void*, sd_bus_error*) {
    const char* text = nullptr;
    int r = sd_bus_message_read(call, "s", &text);
    if (r < 0) return r;
    return sd_bus_reply_method_return(call, "");
}

int Read(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "s", "text");
}

int GetColor(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return sd_bus_message_append(reply, "s", color.c_str());
}

int SetColor(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
             sd_bus_error*) {
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r < 0) return r;
    color = text;
    return 0;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Write", "s", "", Write, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Read", "", "s", Read, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Color", "s", GetColor, SetColor, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Runs before the object's handlers: holds every call addressed to us, by
// our name or our unique name.
int Delay(sd_bus_message* message, void*, sd_bus_error*) {
    const char* destination = sd_bus_message_get_destination(message);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(sd_bus_message_get_bus(message), &unique) < 0) unique = nullptr;
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) && destination != nullptr &&
        (std::strcmp(destination, own_name) == 0 ||
         (unique != nullptr && std::strcmp(destination, unique) == 0))) {
        usleep(delay_ms * 1000);
    }
    return 0;
}

int Fail(const char* what, int r) {
    std::fprintf(stderr, "bus_test_service: %s: %s\n", what, std::strerror(-r));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool queue = argc == 6 && std::strcmp(argv[5], "queue") == 0;
    if (argc != 5 && !queue) {
        std::fprintf(stderr, "usage: bus_test_service ADDRESS NAME READY_FILE DELAY_MS [queue]\n");
        return 2;
    }
    own_name = argv[2];
    delay_ms = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return Fail("sd_bus_new", r);
    if ((r = sd_bus_set_address(bus, argv[1])) < 0) return Fail("address", r);
    if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return Fail("client", r);
    if ((r = sd_bus_start(bus)) < 0) return Fail("connect", r);
    if ((r = sd_bus_add_filter(bus, nullptr, Delay, nullptr)) < 0) return Fail("filter", r);
    if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/zelk/Test", "org.zelk.Test", kVtable,
                                      nullptr)) < 0) {
        return Fail("object", r);
    }
    if ((r = sd_bus_request_name(bus, own_name, queue ? SD_BUS_NAME_QUEUE : 0)) < 0) {
        return Fail("request name", r);
    }
    FILE* ready = std::fopen(argv[3], "w");
    if (ready == nullptr) return Fail("ready file", -errno);
    std::fclose(ready);

    while (!stop) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return Fail("process", r);
        if (r > 0) continue;
        r = sd_bus_wait(bus, 100 * 1000);
        if (r < 0 && r != -EINTR) return Fail("wait", r);
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
