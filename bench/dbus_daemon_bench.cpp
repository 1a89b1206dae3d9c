// SPDX-License-Identifier: LGPL-2.1-or-later
// The patched D-Bus daemon against the stock one, side by side in one run,
// with the same bus configuration but for the <zelk-ac mode="enforce"/>
// element, and the same small service behind each:
//
//   UnselectedCall  method calls that no rule selects, with 1,001 rules
//                   installed (1,000 on other names): throughput
//   CheckedCall     calls that a rule selects and the library allows after
//                   asking zelk-pidinfod who the caller is: latency, with the
//                   50th and 99th percentiles as counters p50_us and p99_us
//
// Three daemons: "stock" is the distribution's binary, "absent" the patched
// binary without the element (same build, module off: isolates the module's
// own cost from differences of the two builds), "patched" the patched binary
// enforcing. Both benchmarks report daemon_cpu_us, the daemon's own CPU time per call (from
// /proc/PID/schedstat), which the load of a shared machine disturbs far less
// than the wall-clock figures.
//
// Needs root, the configuration roots and the identity socket to itself, and
// the patched daemon's path; bench/dbus-daemon-bench.sh runs it in the tests'
// private namespace and prints the ratios.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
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

std::string BusConfig(const std::string& socket, bool patched) {
    return "<busconfig>\n  <type>bench</type>\n  <listen>unix:path=" + socket +
           "</listen>\n  <auth>EXTERNAL</auth>\n"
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
    std::vector<std::unique_ptr<ChildProgram>> programs;  // the daemon, then the services
    pid_t daemon_pid = 0;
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
                    const std::vector<std::string>& argv) {
    owner.push_back(std::make_unique<ChildProgram>(argv));
    started.push_back(owner.back().get());
    return owner.back().get();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "dbus_daemon_bench: %s\n", what.c_str());
    for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->Terminate();
    std::_Exit(1);
}

void StartBus(Bus& bus, const std::string& dir, const std::string& daemon, bool patched) {
    const std::string socket = dir + "/bus";
    const std::string address = "unix:path=" + socket;
    const std::string config = WriteFileWithParents(dir + "/bus.conf", BusConfig(socket, patched));
    setenv("LD_LIBRARY_PATH", ZELK_AC_LIBRARY_DIR, 1);
    ChildProgram* bus_daemon =
        Start(bus.programs, {daemon, "--config-file=" + config, "--nofork", "--nosyslog"});
    unsetenv("LD_LIBRARY_PATH");
    bus.daemon_pid = bus_daemon->pid();
    if (!WaitForSocket(socket, std::chrono::seconds(60)))
        Fail(daemon + ": " + bus_daemon->ErrorOutput());
    for (const char* name : {kChecked, kUnselected}) {
        const std::string ready = dir + "/" + name + ".ready";
        ChildProgram* service =
            Start(bus.programs, {ZELK_BUS_TEST_SERVICE_PATH, address, name, ready, "0"});
        for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (access(ready.c_str(), F_OK) != 0) {
            Fail(std::string("service ") + name + " did not start: " + service->ErrorOutput() +
                 bus_daemon->ErrorOutput());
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
        const char* patched_daemon = std::getenv("ZELK_PATCHED_DBUS_DAEMON");
        if (patched_daemon == nullptr)
            Fail("set ZELK_PATCHED_DBUS_DAEMON to the patched dbus-daemon");
        WriteRules();
        ChildProgram* identity = Start(identity_daemon, {ZELK_PIDINFOD_PATH, "--log-stderr"});
        if (!WaitForSocket("/tmp/.zelk.dom")) Fail("zelk-pidinfod: " + identity->ErrorOutput());
        StartBus(buses[kStock], "/tmp/zelk-bench-stock", "/usr/bin/dbus-daemon", false);
        StartBus(buses[kAbsent], "/tmp/zelk-bench-absent", patched_daemon, false);
        StartBus(buses[kPatched], "/tmp/zelk-bench-patched", patched_daemon, true);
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
    const double cpu_start = CpuNanoseconds(bus.daemon_pid);
    for (auto _ : state) {
        if (!Call(bus.client, kUnselected)) state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["daemon_cpu_us"] = (CpuNanoseconds(bus.daemon_pid) - cpu_start) / 1000.0 /
                                      static_cast<double>(state.iterations());
}

void CheckedCall(benchmark::State& state, Kind kind) {
    Bus& bus = Env().buses[kind];
    std::vector<double> micros;
    const double cpu_start = CpuNanoseconds(bus.daemon_pid);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Call(bus.client, kChecked)) state.SkipWithError("call failed (denied?)");
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["daemon_cpu_us"] = (CpuNanoseconds(bus.daemon_pid) - cpu_start) / 1000.0 /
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
