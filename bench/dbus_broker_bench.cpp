// SPDX-License-Identifier: LGPL-2.1-or-later
// The patched dbus-broker against the stock one built from the same source,
// side by side in one run, with the same bus configuration but for the
// <zelk-ac mode="enforce"/> element, and the same small service behind each:
//
//   UnselectedCall  method calls that no rule selects, with 1,001 rules
//                   installed (1,000 on other names): throughput
//   CheckedCall     calls that a rule selects and the library allows after
//                   asking zelk-pidinfod who the caller is: latency, with the
//                   50th and 99th percentiles as counters p50_us and p99_us
//
// Three buses, each a launcher (dbus-broker-launch) running the broker built
// beside it on a socket it is handed as a systemd socket unit would: "stock"
// is the source built without our patches, "absent" the patched build
// without the element (module off), "patched" the patched build enforcing.
// Both benchmarks report broker_cpu_us, the broker's own CPU time per call
// (from /proc/PID/schedstat), which the load of a shared machine disturbs far
// less than the wall-clock figures.
//
// Needs root, the configuration roots and the identity socket to itself, a
// journal socket to log to (the launcher logs nowhere else), and the two
// launchers' paths; bench/dbus-broker-bench.sh runs it in the tests' private
// namespace and prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/scratch_dir.h"

namespace {

using zelk::testing::ChildProgram;
using zelk::testing::SpawnOptions;
using zelk::testing::WaitForSocket;
using zelk::testing::WriteFileWithParents;

constexpr int kOtherRules = 1000;
constexpr char kRoot[] = "/usr/share/qel/zelk/";
constexpr char kChecked[] = "org.zelk.Test";
constexpr char kUnselected[] = "org.other.Free";

std::string BusConfig(bool patched) {
    return std::string("<busconfig>\n  <type>bench</type>\n") +
           "  <policy context=\"default\"><allow send_destination=\"*\"/><allow "
           "receive_sender=\"*\"/>"
           "<allow own=\"*\"/></policy>\n" +
           (patched ? "  <zelk-ac mode=\"enforce\"/>\n" : "") + "</busconfig>\n";
}

// 1,000 rules on names the calls never address, and one rule on the checked
// service that grants this program read and write.
void WriteRules() {
    for (int i = 0; i < kOtherRules; ++i) {
        const std::string name = "bench-" + std::to_string(i);
        WriteFileWithParents(kRoot + std::string("entity.d/") + name + ".object",
                             R"({"name": ")" + name + R"(", "type": "object", "subtype": "dbus",
                                 "attrs": {"dbus_type": "bench", "dbus_path": "/org/zelk/Test",
                                 "dbus_destination": "org.zelk.Bench)" +
                                 std::to_string(i) + R"("}})");
    }
    char self[PATH_MAX] = {};
    if (realpath("/proc/self/exe", self) == nullptr) std::abort();
    WriteFileWithParents(kRoot + std::string("entity.d/svc.object"),
                         R"({"name": "svc", "type": "object", "subtype": "dbus",
                             "attrs": {"dbus_type": "bench", "dbus_destination": "org.zelk.Test",
                                       "dbus_path": "/org/zelk/Test"}})");
    WriteFileWithParents(kRoot + std::string("mode.d/svc.mode"),
                         R"({"object": "svc", "mode": "whitelist"})");
    WriteFileWithParents(kRoot + std::string("entity.d/bench.subject"),
                         R"({"name": "bench", "type": "subject", "subtype": "exe",
                             "attrs": {"exes": [")" +
                             std::string(self) + R"("]}})");
    WriteFileWithParents(kRoot + std::string("policy.d/bench.policy"),
                         R"({"policies": [{"subject": {"name": "bench"},
                             "objects": [{"object": "svc", "operations": ["readwrite"]}]}]})");
}

struct Bus {
    std::vector<std::unique_ptr<ChildProgram>> programs;  // the launcher, then the services
    pid_t broker_pid = 0;
    sd_bus* client = nullptr;
};

// CPU time the process has run, in nanoseconds.
double CpuNanoseconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double run_ns = 0;
    schedstat >> run_ns;
    return run_ns;
}

// Every program started, stopped again when the benchmark gives up.
std::vector<ChildProgram*> started;

ChildProgram* Start(std::vector<std::unique_ptr<ChildProgram>>& owner,
                    const std::vector<std::string>& argv, SpawnOptions options = {}) {
    owner.push_back(std::make_unique<ChildProgram>(argv, options));
    started.push_back(owner.back().get());
    return owner.back().get();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "dbus_broker_bench: %s\n", what.c_str());
    for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->Terminate();
    std::_Exit(1);
}

// A listening socket at path, as a socket unit makes it (anyone may connect).
int Listen(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) Fail("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0 || listen(fd, 128) != 0) {
        Fail("cannot listen on " + path);
    }
    return fd;
}

// The broker: the launcher's only child.
pid_t BrokerOf(pid_t launcher) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" +
                               std::to_string(launcher) + "/children");
        pid_t child = 0;
        if (children >> child && child > 0) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Fail("the launcher started no broker");
}

void StartBus(Bus& bus, const std::string& dir, const std::string& launcher, bool patched) {
    const std::string socket = dir + "/bus";
    const std::string address = "unix:path=" + socket;
    const std::string config = WriteFileWithParents(dir + "/bus.conf", BusConfig(patched));
    const int listener = Listen(socket);
    // The launcher connects to the bus it runs as a client, at the scope's
    // bus address.
    setenv("LD_LIBRARY_PATH", ZELK_AC_LIBRARY_DIR, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    SpawnOptions options;
    options.activated_fd = listener;
    ChildProgram* launch =
        Start(bus.programs, {launcher, "--scope", "user", "--config-file", config}, options);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    close(listener);
    bus.broker_pid = BrokerOf(launch->pid());
    for (const char* name : {kChecked, kUnselected}) {
        const std::string ready = dir + "/" + name + ".ready";
        ChildProgram* service =
            Start(bus.programs, {ZELK_BUS_TEST_SERVICE_PATH, address, name, ready, "0"});
        for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (access(ready.c_str(), F_OK) != 0) {
            Fail(std::string("service ") + name + " did not start: " + service->ErrorOutput() +
                 launch->ErrorOutput());
        }
    }
    if (sd_bus_new(&bus.client) < 0 || sd_bus_set_address(bus.client, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus.client, 1) < 0 || sd_bus_start(bus.client) < 0) {
        Fail("cannot connect to " + address);
    }
}

enum Kind { kStock, kAbsent, kPatched };

struct Environment {
    std::vector<std::unique_ptr<ChildProgram>> identity_daemon;
    Bus buses[3];

    Environment() {
        const char* patched = std::getenv("ZELK_PATCHED_BROKER_LAUNCH");
        const char* stock = std::getenv("ZELK_STOCK_BROKER_LAUNCH");
        if (patched == nullptr || stock == nullptr)
            Fail("set ZELK_PATCHED_BROKER_LAUNCH and ZELK_STOCK_BROKER_LAUNCH to the launchers");
        WriteRules();
        ChildProgram* identity = Start(identity_daemon, {ZELK_PIDINFOD_PATH, "--log-stderr"});
        if (!WaitForSocket("/tmp/.zelk.dom")) Fail("zelk-pidinfod: " + identity->ErrorOutput());
        StartBus(buses[kStock], "/tmp/zelk-bench-stock", stock, false);
        StartBus(buses[kAbsent], "/tmp/zelk-bench-absent", patched, false);
        StartBus(buses[kPatched], "/tmp/zelk-bench-patched", patched, true);
    }
};

Environment& Env() {
    static Environment environment;
    return environment;
}

bool Call(sd_bus* client, const char* destination) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(client, destination, "/org/zelk/Test", "org.zelk.Test", "Read",
                                     &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
}

void UnselectedCall(benchmark::State& state, Kind kind) {
    Bus& bus = Env().buses[kind];
    const double cpu_start = CpuNanoseconds(bus.broker_pid);
    for (auto _ : state) {
        if (!Call(bus.client, kUnselected)) state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["broker_cpu_us"] = (CpuNanoseconds(bus.broker_pid) - cpu_start) / 1000.0 /
                                      static_cast<double>(state.iterations());
}

void CheckedCall(benchmark::State& state, Kind kind) {
    Bus& bus = Env().buses[kind];
    std::vector<double> micros;
    const double cpu_start = CpuNanoseconds(bus.broker_pid);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Call(bus.client, kChecked)) state.SkipWithError("call failed (denied?)");
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["broker_cpu_us"] = (CpuNanoseconds(bus.broker_pid) - cpu_start) / 1000.0 /
                                      static_cast<double>(state.iterations());
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

BENCHMARK_CAPTURE(UnselectedCall, stock, kStock)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(UnselectedCall, absent, kAbsent)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(UnselectedCall, patched, kPatched)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(CheckedCall, stock, kStock)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(CheckedCall, absent, kAbsent)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(CheckedCall, patched, kPatched)->UseRealTime()->MinTime(0.5);

}  // namespace
