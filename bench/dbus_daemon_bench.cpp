// SPDX-License-Identifier: LGPL-2.1-or-later
// The patched D-Bus daemon against the stock one in one run: the same Debian
// source built with and without our patches and the same flags, on the same
// bus configuration but for the <zelk-ac mode="enforce"/> element, each bus
// with the same small services behind it. Every measurement is taken on
// every daemon in turn, in a random order, several times, so that the load
// of a shared machine falls on all of them alike. Two stock daemons run side
// by side ("stock" and "stock2"): stock2 against stock shows how far two
// identical daemons drift apart in the same run, the noise of every ratio.
//
// The run goes through phases; each writes its own configuration under the
// configuration roots (while no bus runs) and starts its own buses:
//
//   calls     the bench's rules and 1,000 rules on other names. Calls that
//             no rule selects (throughput); calls that a rule selects and
//             the library allows, the caller identified through
//             zelk-pidinfod when it connected (latency of one client and of
//             four concurrent clients, pipelined throughput, the daemon's
//             CPU time per call); another client's calls while one user
//             keeps connecting and calling with zelk-pidinfod stopped
//             (SIGSTOP), each time on a fresh bus, and that bus's CPU time
//             without calls afterwards; another user's calls while one user
//             floods the bus with calls the rules deny (the stock daemons
//             deliver them; "stock-deny", the stock daemon refusing them by
//             its own policy, answers them itself as the patched one does).
//             A third daemon, "absent" (the patched build without the
//             element), takes the call figures too, to tell the module's
//             cost from the build's.
//   base      the bench's rules only: the patched daemon's resident memory
//             with (almost) no rules.
//   N         N generated services (object, program, policy and, for every
//             third, mode, as rule_cache_bench writes them) besides the
//             bench's rules, at 1,000, 5,000, 10,000 and 65,535: the worst
//             delay of a paced stream of calls while one reload of a changed
//             configuration runs; the latency of other clients while one
//             calls ReloadConfig in a loop, against the same bus quiet; the
//             patched daemon's resident memory after its first build and at
//             the peak of a reload, each in a fresh daemon.
//
//   dbus_daemon_bench --out FILE [--quick] [--seed N] [--phases LIST]
//
// Writes one JSON object per measured value and line to FILE
// ({"figure": ..., "daemon": ..., "value": ...}); LIST names the phases to
// run, separated by commas (calls, base, 1000, 5000, 10000, 65535; all by
// default); --quick repeats everything twice, for trying the benchmark out.
// Needs root, the configuration roots and the identity socket to itself,
// and the daemons' paths in ZELK_PATCHED_DBUS_DAEMON and
// ZELK_STOCK_DBUS_DAEMON; bench/dbus-daemon-bench.sh runs it in the tests'
// private namespaces and prints medians, ratios and targets.
//
// The program is also the load of the other user (uid 65534), started as a
// child:
//
//   dbus_daemon_bench --connector ADDRESS   new connections, one checked call each
//   dbus_daemon_bench --flood ADDRESS       calls the rules deny, 64 in flight
//
// Each runs until SIGTERM and then prints its counts on standard output.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using zelk::testing::ChildProgram;
using zelk::testing::SpawnOptions;

constexpr char kBusType[] = "bench";
constexpr char kPath[] = "/org/zelk/Test";
constexpr char kInterface[] = "org.zelk.Test";
constexpr char kChecked[] = "org.zelk.Test";      // a rule grants this program read and write
constexpr char kDenied[] = "org.zelk.Denied";     // a whitelist that grants no one
constexpr char kUnselected[] = "org.other.Free";  // no rule selects it
constexpr uid_t kOtherUser = 65534;
constexpr int kOtherRules = 1000;
// Calls in flight when pipelined: below the 128 replies a bus lets one
// connection have pending by default.
constexpr int kWindow = 64;
constexpr auto kPingPeriod = std::chrono::microseconds(500);
const char* const kRoots[] = {"/usr/share/qel/zelk", "/etc/qel/zelk", "/var/lib/qel/zelk"};
constexpr char kInForce[] = "zelk-ac access control in enforce mode, ";
constexpr int kBenchRules = 2;  // svc and denied
// The nice value of the buses and of the stream of calls while a reload's
// stall is measured (see ReloadStall).
constexpr int kShielded = -10;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- Programs --------------------------------------------------------------

class Program;
std::vector<Program*> running;  // stopped by Fail

[[noreturn]] void Fail(const std::string& what);

// A child program, stopped (continued first, should it be stopped) when the
// object goes away or the benchmark gives up.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv, SpawnOptions options = {})
        : child_(argv, options) {
        if (!child_.started()) Fail("cannot start " + argv[0]);
        running.push_back(this);
    }
    ~Program() { Stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return child_.pid(); }
    std::string ErrorOutput() const { return child_.ErrorOutput(); }
    void Stop() {
        auto it = std::find(running.begin(), running.end(), this);
        if (it == running.end()) return;
        running.erase(it);
        kill(child_.pid(), SIGCONT);
        child_.Terminate();
    }

private:
    ChildProgram child_;
};

void Fail(const std::string& what) {
    std::fprintf(stderr, "dbus_daemon_bench: %s\n", what.c_str());
    while (!running.empty()) running.back()->Stop();
    std::_Exit(1);
}

std::string SelfPath() {
    char self[PATH_MAX] = {};
    if (realpath("/proc/self/exe", self) == nullptr) Fail("cannot resolve /proc/self/exe");
    return self;
}

// ---- What the host sees of a process ---------------------------------------

// CPU time the process's threads have run, in nanoseconds: all of them, or
// all but the main thread.
double CpuNanoseconds(pid_t pid, bool helpers_only = false) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    double sum = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (helpers_only && std::atoi(entry->d_name) == pid) continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        double run_ns = 0;
        if (schedstat >> run_ns) sum += run_ns;
    }
    closedir(dir);
    return sum;
}

// How long the main thread has waited, runnable, for a CPU, in nanoseconds.
double RunQueueNanoseconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double run_ns = 0, wait_ns = 0;
    schedstat >> run_ns >> wait_ns;
    return wait_ns;
}

// CPU time the hypervisor gave to others while this machine's CPUs wanted it
// (steal, summed over the CPUs), in milliseconds.
double StealMilliseconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double value = 0, steal = 0;
    stat >> cpu;
    for (int field = 1; field <= 8 && stat >> value; ++field) {
        if (field == 8) steal = value;
    }
    return steal * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Vm...:" field of /proc/PID/status, in KiB.
double StatusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::atof(line.c_str() + field.size() + 1);
        }
    }
    Fail("no " + field + " in the status of " + std::to_string(pid));
}

// Sets the peak resident size (VmHWM) back to the current one.
void ResetPeak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.close();
    if (!clear) Fail("cannot reset the peak resident size of " + std::to_string(pid));
}

// Waits until the process's threads other than the main one have used less
// than 1 ms of CPU time in the last quiet_for (the library's reloader has
// built, swapped and freed); a process without them waits quiet_for.
void WaitHelpersIdle(pid_t pid, milliseconds quiet_for) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    auto since = Clock::now();
    double since_ns = CpuNanoseconds(pid, true);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        const double now_ns = CpuNanoseconds(pid, true);
        if (now_ns - since_ns > 1e6) {
            since = Clock::now();
            since_ns = now_ns;
        } else if (Clock::now() - since >= quiet_for) {
            return;
        }
    }
    Fail("the daemon's helper threads keep running");
}

// Gives every thread of the process this nice value (threads it starts
// later take the value of the thread that starts them).
void Renice(pid_t pid, int nice) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') setpriority(PRIO_PROCESS, std::atoi(entry->d_name), nice);
    }
    closedir(dir);
}

// ---- Configuration ---------------------------------------------------------

void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + prefix);
        if (slash == std::string::npos) break;
    }
}

void WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    if (!written) Fail("cannot write " + path);
}

std::string Folder(int level, const char* type) { return std::string(kRoots[level]) + "/" + type; }

// Empties the three configuration roots.
void ClearConfiguration() {
    for (const char* root : kRoots) {
        zelk::testing::RemoveTree(root);
        for (const char* type : {"entity.d", "mode.d", "policy.d"}) {
            MakeFolders(std::string(root) + "/" + type);
        }
    }
}

// A D-Bus object of the bench's bus type, as a JSON record: the members of
// attrs besides dbus_type, and more members of the record after them.
std::string ObjectRecord(const std::string& name, const std::string& attrs,
                         const std::string& more = "") {
    return "{\"name\": \"" + name + "\", \"type\": \"object\", \"subtype\": \"dbus\", " +
           "\"attrs\": {\"dbus_type\": \"" + kBusType + "\", " + attrs + "}" + more + "}";
}

std::string SubjectRecord(const std::string& name, const std::string& exe) {
    return "{\"name\": \"" + name + "\", \"type\": \"subject\", \"subtype\": \"exe\", " +
           "\"attrs\": {\"exes\": [\"" + exe + "\"]}}";
}

std::string WhitelistRecord(const std::string& object) {
    return "{\"object\": \"" + object + "\", \"mode\": \"whitelist\"}";
}

// The services the calls address: org.zelk.Test, which this program may
// read and write, and org.zelk.Denied, which no one may call; both
// whitelists.
void WriteBenchRules(const std::string& self) {
    const std::string entities = Folder(0, "entity.d") + "/";
    const std::string modes = Folder(0, "mode.d") + "/";
    for (const auto& [name, destination] :
         {std::pair<std::string, std::string>{"svc", kChecked}, {"denied", kDenied}}) {
        WriteText(entities + name + ".object",
                  ObjectRecord(name, "\"dbus_destination\": \"" + destination +
                                         "\", \"dbus_path\": \"/org/zelk/Test\""));
        WriteText(modes + name + ".mode", WhitelistRecord(name));
    }
    WriteText(entities + "bench.subject", SubjectRecord("bench", self));
    WriteText(Folder(0, "policy.d") + "/bench.policy",
              "{\"policies\": [{\"subject\": {\"name\": \"bench\"}, \"objects\": "
              "[{\"object\": \"svc\", \"operations\": [\"readwrite\"]}]}]}");
}

// 1,000 rules on names the calls never address.
void WriteOtherRules() {
    for (int i = 0; i < kOtherRules; ++i) {
        const std::string name = "bench-" + std::to_string(i);
        WriteText(Folder(0, "entity.d") + "/" + name + ".object",
                  ObjectRecord(name,
                               "\"dbus_path\": \"/org/zelk/Test\", "
                               "\"dbus_destination\": \"org.zelk.Bench" +
                                   std::to_string(i) + "\""));
    }
}

// Generated services as rule_cache_bench writes them: service i has an
// exact destination (every tenth a path pattern), program i may read service
// i and write service i+1, every third service is a whitelist; the objects
// and programs in the lowest level, modes in the middle one, policies in
// the highest.
std::string Numbered(const char* prefix, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%06d", prefix, i);
    return name;
}

std::string GeneratedPolicy(int i, int count, bool flipped) {
    return "{\"version\": \"1.0\", \"policies\": [{\"subject\": {\"name\": \"" +
           Numbered("program", i) + "\"}, \"objects\": [{\"object\": \"" + Numbered("service", i) +
           "\", \"operations\": [\"" + (flipped ? "readwrite" : "read") + "\"]}, {\"object\": \"" +
           Numbered("service", (i + 1) % count) + "\", \"operations\": [\"readwrite\"]}]}]}";
}

void WriteGeneratedServices(int count) {
    for (int i = 0; i < count; ++i) {
        const std::string service = Numbered("service", i);
        const std::string path = "/org/example/" + service + (i % 10 == 0 ? "/*" : "");
        WriteText(
            Folder(0, "entity.d") + "/" + service + ".object",
            ObjectRecord(service,
                         "\"dbus_destination\": \"org.example." + service +
                             "\", \"dbus_path\": \"" + path +
                             "\", \"dbus_interface\": \"org.example.Service\", "
                             "\"dbus_members\": [\"Get\", \"Set\"], \"dbus_eavesdrop\": \"false\"",
                         ", \"available_operations\": [\"read\", \"readwrite\"]"));
        const std::string program = Numbered("program", i);
        WriteText(Folder(0, "entity.d") + "/" + program + ".subject",
                  SubjectRecord(program, "/usr/bin/" + program));
        WriteText(Folder(2, "policy.d") + "/" + program + ".policy",
                  GeneratedPolicy(i, count, false));
        if (i % 3 == 0) {
            WriteText(Folder(1, "mode.d") + "/" + service + ".mode", WhitelistRecord(service));
        }
    }
}

// Changes one policy file of the generated services, so that the next
// reload has something to build.
void ChangeConfiguration(int count) {
    static bool flipped = false;
    flipped = !flipped;
    WriteText(Folder(2, "policy.d") + "/" + Numbered("program", 0) + ".policy",
              GeneratedPolicy(0, count, flipped));
}

// ---- Clients -----------------------------------------------------------------

sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Connection = std::unique_ptr<sd_bus, BusCloser>;

// A connection that has authenticated and said Hello (sd-bus finishes both
// only when the connection is used; a bus closes a connection that has not
// authenticated within 30 s).
Connection MustConnect(const std::string& address) {
    Connection connection(Connect(address));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (!connection ||
        sd_bus_call_method(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", &error, &reply, "") < 0) {
        Fail("cannot connect to " + address);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return connection;
}

// Calls Read on the test object of destination; 0, or a negative errno
// value (-EACCES for a denial).
int Call(sd_bus* bus, const char* destination) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus, destination, kPath, kInterface, "Read", &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 0;
}

int ReloadConfig(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ReloadConfig", &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r;
}

// Calls on one connection with many in flight.
struct Pipeline {
    sd_bus* bus = nullptr;
    const char* destination = nullptr;
    int in_flight = 0;
    uint64_t answered = 0;
    uint64_t errors = 0;
    uint64_t denied = 0;
};

int OnReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* pipeline = static_cast<Pipeline*>(data);
    --pipeline->in_flight;
    ++pipeline->answered;
    if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
        ++pipeline->errors;
        if (sd_bus_message_is_method_error(reply, SD_BUS_ERROR_ACCESS_DENIED) > 0) {
            ++pipeline->denied;
        }
    }
    return 0;
}

// Keeps kWindow calls in flight while go_on() says so, then waits for the
// answers still due. False when the connection fails.
bool RunPipeline(Pipeline& p, const std::function<bool()>& go_on) {
    while (go_on()) {
        while (p.in_flight < kWindow) {
            if (sd_bus_call_method_async(p.bus, nullptr, p.destination, kPath, kInterface, "Read",
                                         OnReply, &p, "") < 0) {
                return false;
            }
            ++p.in_flight;
        }
        const int r = sd_bus_process(p.bus, nullptr);
        if (r < 0) return false;
        if (r > 0) continue;
        const int w = sd_bus_wait(p.bus, 100 * 1000);
        if (w < 0 && w != -EINTR) return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (p.in_flight > 0 && Clock::now() < deadline) {
        const int r = sd_bus_process(p.bus, nullptr);
        if (r < 0) return false;
        if (r == 0) sd_bus_wait(p.bus, 100 * 1000);
    }
    return p.in_flight == 0;
}

// A stream of calls on a connection of its own, one every kPingPeriod (at
// once after a late one), each call's latency kept.
struct Ping {
    Clock::time_point start;
    double micros;
};

class Pinger {
public:
    Pinger(const std::string& address, const char* destination, int nice = 0)
        : bus_(MustConnect(address)), destination_(destination), nice_(nice) {
        if (Call(bus_.get(), destination_) < 0) {
            Fail(std::string("the first call to ") + destination + " fails on " + address);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Pinger() { Stop(); }

    // Stops the stream; returns every call made.
    const std::vector<Ping>& Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (failed_) Fail(std::string("a call to ") + destination_ + " failed");
        return pings_;
    }

private:
    void Run() {
        if (nice_ != 0) setpriority(PRIO_PROCESS, gettid(), nice_);
        auto next = Clock::now();
        while (!stop_) {
            const auto start = Clock::now();
            if (Call(bus_.get(), destination_) < 0) failed_ = true;
            const auto end = Clock::now();
            pings_.push_back({start, Micros(end - start)});
            next += kPingPeriod;
            if (next > end) {
                std::this_thread::sleep_until(next);
            } else {
                next = end;
            }
        }
    }

    Connection bus_;
    const char* destination_;
    int nice_;
    std::atomic<bool> stop_{false};
    bool failed_ = false;
    std::vector<Ping> pings_;
    std::thread thread_;
};

std::vector<double> LatenciesBetween(const std::vector<Ping>& pings, Clock::time_point from,
                                     Clock::time_point to) {
    std::vector<double> micros;
    for (const Ping& ping : pings) {
        if (ping.start >= from && ping.start < to) micros.push_back(ping.micros);
    }
    return micros;
}

double Percentile(std::vector<double> values, int percent) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// ---- Children of the other user ----------------------------------------------

volatile sig_atomic_t child_stop = 0;

void OnStop(int) { child_stop = 1; }

void CatchStop() {
    struct sigaction action = {};
    action.sa_handler = OnStop;  // no SA_RESTART: a wait ends at once
    sigaction(SIGTERM, &action, nullptr);
}

// New connections, one after another, each with one checked call.
int ConnectorMain(const std::string& address) {
    CatchStop();
    uint64_t connections = 0, allowed = 0, denied = 0;
    const auto start = Clock::now();
    while (!child_stop) {
        Connection bus(Connect(address));
        if (!bus) continue;
        const int r = Call(bus.get(), kChecked);
        if (child_stop) break;
        ++connections;
        if (r == 0) {
            ++allowed;
        } else if (r == -EACCES) {
            ++denied;
        }
    }
    std::printf("%llu %llu %llu %.6f\n", static_cast<unsigned long long>(connections),
                static_cast<unsigned long long>(allowed), static_cast<unsigned long long>(denied),
                Seconds(Clock::now() - start));
    return 0;
}

// Calls to the service no one may call, kWindow in flight.
int FloodMain(const std::string& address) {
    CatchStop();
    Connection bus(Connect(address));
    if (!bus) return 1;
    Pipeline pipeline;
    pipeline.bus = bus.get();
    pipeline.destination = kDenied;
    const auto start = Clock::now();
    const bool ok = RunPipeline(pipeline, [] { return !child_stop; });
    std::printf("%llu %llu %.6f\n", static_cast<unsigned long long>(pipeline.answered),
                static_cast<unsigned long long>(pipeline.denied), Seconds(Clock::now() - start));
    return ok ? 0 : 1;
}

// ---- Buses -------------------------------------------------------------------

struct Daemons {
    std::string stock;
    std::string patched;
    std::string self;
    pid_t identity = 0;
};

// The bus configuration: the element on an enforcing bus; a stock bus that
// refuses calls to org.zelk.Denied by its own policy with refusing.
std::string BusConfig(const std::string& socket, bool enforcing, bool refusing) {
    return std::string("<busconfig>\n  <type>") + kBusType +
           "</type>\n  <listen>unix:path=" + socket +
           "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/>" +
           (refusing ? "<deny send_destination=\"org.zelk.Denied\"/>" : "") + "</policy>\n" +
           (enforcing ? "  <zelk-ac mode=\"enforce\"/>\n" : "") + "</busconfig>\n";
}

struct Bus {
    std::string name;  // stock, stock2, stock-deny, absent, patched
    bool enforcing = false;
    bool refusing = false;  // refuses calls to org.zelk.Denied, by the module or by its policy
    std::string dir;
    std::string address;
    std::unique_ptr<Program> daemon;
    std::vector<std::unique_ptr<Program>> services;
    Connection control;               // ReloadConfig and the like
    std::vector<Connection> clients;  // for the call figures
    Clock::time_point last_reload{};  // when its last reload was over
    bool stale = false;               // the configuration changed since its last build

    pid_t pid() const { return daemon->pid(); }

    ~Bus() {
        clients.clear();
        control.reset();
        while (!services.empty()) services.pop_back();
        daemon.reset();
    }

    // How often the daemon put rules in force, and how many the last time.
    int InForceCount(int* rules = nullptr) const {
        const std::string log = daemon->ErrorOutput();
        int count = 0;
        for (size_t at = log.find(kInForce); at != std::string::npos;
             at = log.find(kInForce, at + 1)) {
            ++count;
            if (rules != nullptr) *rules = std::atoi(log.c_str() + at + std::strlen(kInForce));
        }
        return count;
    }

    // Waits until the daemon has put rules in force more than before times.
    void WaitInForce(int before) const {
        const auto deadline = Clock::now() + std::chrono::seconds(180);
        while (InForceCount() <= before) {
            if (Clock::now() > deadline) Fail(name + ": the new rules never came into force");
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
};

// Starts the daemon of that name (stock, stock2, absent or patched; or
// stock-deny: stock refusing calls to org.zelk.Denied by its own policy) on
// a bus of its own in /tmp/zelk-bench-DIR (DIR: the name unless given), with
// the services unless told not to.
std::unique_ptr<Bus> StartBus(const Daemons& daemons, const std::string& name,
                              bool with_services = true, std::string dir = "") {
    auto bus = std::make_unique<Bus>();
    bus->name = name;
    bus->enforcing = name == "patched";
    bus->refusing = bus->enforcing || name == "stock-deny";
    const bool stock = name.compare(0, 5, "stock") == 0;
    bus->dir = "/tmp/zelk-bench-" + (dir.empty() ? name : dir);
    zelk::testing::RemoveTree(bus->dir);
    MakeFolders(bus->dir);
    const std::string socket = bus->dir + "/bus";
    bus->address = "unix:path=" + socket;
    const std::string config = bus->dir + "/bus.conf";
    WriteText(config, BusConfig(socket, bus->enforcing, name == "stock-deny"));
    setenv("LD_LIBRARY_PATH", ZELK_AC_LIBRARY_DIR, 1);
    bus->daemon = std::make_unique<Program>(
        std::vector<std::string>{stock ? daemons.stock : daemons.patched, "--config-file=" + config,
                                 "--nofork", "--nosyslog"});
    unsetenv("LD_LIBRARY_PATH");
    if (!zelk::testing::WaitForSocket(socket, std::chrono::seconds(180))) {
        Fail(name + " daemon: " + bus->daemon->ErrorOutput());
    }
    if (with_services) {
        for (const char* service : {kChecked, kUnselected, kDenied}) {
            const std::string ready = bus->dir + "/" + service + ".ready";
            bus->services.push_back(std::make_unique<Program>(std::vector<std::string>{
                ZELK_BUS_TEST_SERVICE_PATH, bus->address, service, ready, "0"}));
            for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i) {
                std::this_thread::sleep_for(milliseconds(10));
            }
            if (access(ready.c_str(), F_OK) != 0) {
                Fail(std::string("service ") + service + " did not start on " + name + ": " +
                     bus->services.back()->ErrorOutput() + bus->daemon->ErrorOutput());
            }
        }
    }
    bus->control = MustConnect(bus->address);
    return bus;
}

// New connections with a checked call until one is allowed: on the enforcing
// bus, zelk-pidinfod answers again.
void WaitIdentified(const Bus& bus) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        Connection connection = MustConnect(bus.address);
        if (Call(connection.get(), kChecked) == 0) return;
        std::this_thread::sleep_for(milliseconds(20));
    }
    Fail(bus.name + ": a new connection's checked call stays denied");
}

// ---- Output ------------------------------------------------------------------

FILE* out = nullptr;

void Record(const std::string& figure, const std::string& daemon, double value) {
    std::fprintf(out, "{\"figure\": \"%s\", \"daemon\": \"%s\", \"value\": %.17g}\n",
                 figure.c_str(), daemon.c_str(), value);
    std::fflush(out);
}

struct Options {
    bool quick = false;
    unsigned seed = std::random_device{}();
    std::vector<std::string> phases = {"calls", "base", "1000", "5000", "10000", "65535"};
};

int Reps(const Options& options, int full) { return options.quick ? std::min(full, 2) : full; }

// A list of measurements, run in a random order.
class Tasks {
public:
    explicit Tasks(std::string phase) : phase_(std::move(phase)) {}
    void Add(const std::string& what, std::function<void()> task) {
        tasks_.push_back({what, std::move(task)});
    }
    void Run(std::mt19937& random) {
        std::shuffle(tasks_.begin(), tasks_.end(), random);
        for (size_t i = 0; i < tasks_.size(); ++i) {
            std::fprintf(stderr, "[%s %zu/%zu] %s\n", phase_.c_str(), i + 1, tasks_.size(),
                         tasks_[i].first.c_str());
            tasks_[i].second();
        }
    }

private:
    std::string phase_;
    std::vector<std::pair<std::string, std::function<void()>>> tasks_;
};

// ---- Calls ---------------------------------------------------------------------

void Warm(sd_bus* client, const char* destination) {
    for (int i = 0; i < 20; ++i) Call(client, destination);
}

// Calls no rule selects, one after another: throughput and daemon CPU per call.
void UnselectedCalls(Bus& bus) {
    sd_bus* client = bus.clients[0].get();
    Warm(client, kUnselected);
    const double cpu = CpuNanoseconds(bus.pid());
    const auto start = Clock::now();
    const auto end = start + milliseconds(500);
    uint64_t calls = 0;
    while (Clock::now() < end) {
        if (Call(client, kUnselected) < 0) Fail(bus.name + ": an unselected call failed");
        ++calls;
    }
    const double seconds = Seconds(Clock::now() - start);
    Record("unselected.calls_per_s", bus.name, calls / seconds);
    Record("unselected.cpu_us", bus.name, (CpuNanoseconds(bus.pid()) - cpu) / 1000.0 / calls);
}

// Checked calls by clients each on a connection of its own, all at once,
// one call after another: latency of every call, daemon CPU per call.
void CheckedCalls(Bus& bus, size_t clients) {
    const std::string figure = clients == 1 ? "checked1" : "checked4";
    for (size_t i = 0; i < clients; ++i) {
        const int r = Call(bus.clients[i].get(), kChecked);
        if (r < 0) {
            Fail(bus.name + ": a checked call of client " + std::to_string(i) + " fails (" +
                 std::strerror(-r) + "); the daemon's log:\n" + bus.daemon->ErrorOutput());
        }
        Warm(bus.clients[i].get(), kChecked);
    }
    std::vector<std::vector<double>> micros(clients);
    std::atomic<bool> failed{false};
    const double cpu = CpuNanoseconds(bus.pid());
    const auto start = Clock::now() + milliseconds(5);
    const auto end = start + milliseconds(clients == 1 ? 600 : 800);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::this_thread::sleep_until(start);
            while (Clock::now() < end) {
                const auto begin = Clock::now();
                if (Call(bus.clients[i].get(), kChecked) < 0) failed = true;
                micros[i].push_back(Micros(Clock::now() - begin));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (failed) Fail(bus.name + ": a checked call failed");
    std::vector<double> all;
    for (const auto& some : micros) all.insert(all.end(), some.begin(), some.end());
    Record(figure + ".p50_us", bus.name, Percentile(all, 50));
    Record(figure + ".p99_us", bus.name, Percentile(all, 99));
    Record(figure + ".calls_per_s", bus.name, all.size() / Seconds(end - start));
    Record(figure + ".cpu_us", bus.name,
           (CpuNanoseconds(bus.pid()) - cpu) / 1000.0 / static_cast<double>(all.size()));
}

// Checked calls, kWindow in flight on one connection: throughput and daemon
// CPU per call.
void PipelinedCalls(Bus& bus) {
    Pipeline pipeline;
    pipeline.bus = bus.clients[0].get();
    pipeline.destination = kChecked;
    Warm(pipeline.bus, kChecked);
    const double cpu = CpuNanoseconds(bus.pid());
    const auto start = Clock::now();
    const auto end = start + milliseconds(600);
    uint64_t answered_by_end = 0;
    double cpu_by_end = 0;
    bool done = false;
    const bool ok = RunPipeline(pipeline, [&] {
        if (done) return false;
        if (Clock::now() < end) return true;
        answered_by_end = pipeline.answered;
        cpu_by_end = CpuNanoseconds(bus.pid());
        done = true;
        return false;
    });
    if (!ok || pipeline.errors != 0) Fail(bus.name + ": pipelined checked calls failed");
    Record("pipelined.calls_per_s", bus.name, answered_by_end / Seconds(end - start));
    Record("pipelined.cpu_us", bus.name,
           (cpu_by_end - cpu) / 1000.0 / static_cast<double>(answered_by_end));
}

// Reads the counts a child printed when it stopped.
std::vector<double> ChildCounts(const std::string& path, size_t expected) {
    std::ifstream file(path);
    std::vector<double> counts;
    double value = 0;
    while (file >> value) counts.push_back(value);
    if (counts.size() != expected) Fail("no counts in " + path);
    return counts;
}

constexpr auto kLoadWindow = milliseconds(1500);

// The daemon's CPU time over a second of the bus without calls, in ms.
double IdleCpuMilliseconds(const Bus& bus) {
    std::this_thread::sleep_for(milliseconds(200));
    const double cpu = CpuNanoseconds(bus.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return (CpuNanoseconds(bus.pid()) - cpu) / 1e6;
}

// Another client's unchecked calls while the other user keeps connecting
// and making a checked call on each connection, zelk-pidinfod stopped; then,
// zelk-pidinfod continued and answering again, the CPU time of the bus
// without calls. On a fresh bus of the daemon each time, so that what the
// episode leaves behind weighs on no other figure.
void StoppedIdentityDaemon(const Daemons& daemons, const std::string& name) {
    auto bus = StartBus(daemons, name, true, "stopped-" + name);
    WaitIdentified(*bus);
    Pinger pinger(bus->address, kUnselected);
    std::this_thread::sleep_for(milliseconds(100));
    if (kill(daemons.identity, SIGSTOP) != 0) Fail("cannot stop zelk-pidinfod");
    SpawnOptions as_other;
    as_other.uid = kOtherUser;
    as_other.output_file = bus->dir + "/connector.out";
    Program connector({daemons.self, "--connector", bus->address}, as_other);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kLoadWindow);
    const auto end = Clock::now();
    connector.Stop();
    kill(daemons.identity, SIGCONT);
    const std::vector<double> micros = LatenciesBetween(pinger.Stop(), start, end);
    const std::vector<double> counts = ChildCounts(as_other.output_file, 4);
    Record("stopped.p50_us", name, Percentile(micros, 50));
    Record("stopped.p99_us", name, Percentile(micros, 99));
    Record("stopped.connects_per_s", name, counts[0] / counts[3]);
    Record("stopped.denied_share", name, counts[0] > 0 ? counts[2] / counts[0] : NAN);
    WaitIdentified(*bus);
    Record("stopped.idle_after_ms_per_s", name, IdleCpuMilliseconds(*bus));
}

// Another user's unchecked calls while the other user floods the bus with
// calls the rules deny (delivered on the stock daemons; refused by its own
// policy on stock-deny).
void DeniedFlood(Bus& bus, const Daemons& daemons) {
    Pinger pinger(bus.address, kUnselected);
    SpawnOptions as_other;
    as_other.uid = kOtherUser;
    as_other.output_file = bus.dir + "/flood.out";
    Program flood({daemons.self, "--flood", bus.address}, as_other);
    std::this_thread::sleep_for(milliseconds(300));
    const double cpu = CpuNanoseconds(bus.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kLoadWindow);
    const auto end = Clock::now();
    const double busy_ms_per_s = (CpuNanoseconds(bus.pid()) - cpu) / 1e6 / Seconds(end - start);
    flood.Stop();
    const std::vector<double> micros = LatenciesBetween(pinger.Stop(), start, end);
    const std::vector<double> counts = ChildCounts(as_other.output_file, 3);
    if (counts[0] < 100) Fail(bus.name + ": the flood made no calls: " + flood.ErrorOutput());
    const double denied_share = counts[1] / counts[0];
    if (bus.refusing && denied_share < 0.99) Fail(bus.name + ": the flood is not refused");
    Record("flood.p50_us", bus.name, Percentile(micros, 50));
    Record("flood.p99_us", bus.name, Percentile(micros, 99));
    Record("flood.calls_per_s", bus.name, counts[0] / counts[2]);
    Record("flood.denied_share", bus.name, denied_share);
    Record("flood.daemon_cpu_ms_per_s", bus.name, busy_ms_per_s);
}

void CallsPhase(const Options& options, const Daemons& daemons, std::mt19937& random) {
    ClearConfiguration();
    WriteBenchRules(daemons.self);
    WriteOtherRules();
    std::vector<std::unique_ptr<Bus>> buses;
    for (const char* name : {"stock", "stock2", "absent", "patched", "stock-deny"}) {
        buses.push_back(StartBus(daemons, name));
    }
    int rules = 0;
    buses.back()->InForceCount(&rules);
    Record("calls.rules", "patched", rules);
    for (auto& bus : buses) {
        for (int i = 0; i < 4; ++i) bus->clients.push_back(MustConnect(bus->address));
        WaitIdentified(*bus);
    }
    Tasks tasks("calls");
    // stock-deny takes the flood's figures only, absent all but the loads.
    for (int rep = 0; rep < Reps(options, 12); ++rep) {
        for (auto& owned : buses) {
            Bus* bus = owned.get();
            if (bus->name == "stock-deny") continue;
            tasks.Add("unselected calls on " + bus->name, [bus] { UnselectedCalls(*bus); });
            tasks.Add("checked calls, one client, on " + bus->name,
                      [bus] { CheckedCalls(*bus, 1); });
            tasks.Add("checked calls, four clients, on " + bus->name,
                      [bus] { CheckedCalls(*bus, 4); });
            tasks.Add("pipelined checked calls on " + bus->name, [bus] { PipelinedCalls(*bus); });
        }
    }
    for (int rep = 0; rep < Reps(options, 8); ++rep) {
        for (auto& owned : buses) {
            Bus* bus = owned.get();
            if (bus->name == "absent") continue;
            const std::string name = bus->name;
            if (name != "stock-deny") {
                tasks.Add("identity daemon stopped, on a fresh " + name,
                          [name, &daemons] { StoppedIdentityDaemon(daemons, name); });
            }
            tasks.Add("denied flood on " + bus->name,
                      [bus, &daemons] { DeniedFlood(*bus, daemons); });
        }
    }
    tasks.Run(random);
    // Nothing of the measurements may keep a daemon busy.
    for (auto& bus : buses)
        Record("calls.idle_after_ms_per_s", bus->name, IdleCpuMilliseconds(*bus));
}

// ---- Memory ------------------------------------------------------------------

// A fresh enforcing daemon without services: its resident size after the
// first build; with count generated services (none: the base), also the peak
// of one reload of a changed configuration and the resident size once the
// reload is over.
void Memory(const Daemons& daemons, const std::string& figure, int count) {
    auto bus = StartBus(daemons, "patched", false, "memory");
    int rules = 0;
    bus->InForceCount(&rules);
    std::this_thread::sleep_for(milliseconds(500));
    Record(figure + ".rules", "patched", rules);
    Record(figure + ".rss_kib", "patched", StatusKib(bus->pid(), "VmRSS"));
    Record(figure + ".start_hwm_kib", "patched", StatusKib(bus->pid(), "VmHWM"));
    if (count == 0) return;
    ResetPeak(bus->pid());
    ChangeConfiguration(count);
    const int before = bus->InForceCount();
    if (ReloadConfig(bus->control.get()) < 0) Fail("ReloadConfig failed");
    bus->WaitInForce(before);
    WaitHelpersIdle(bus->pid(), milliseconds(300));
    Record(figure + ".reload_hwm_kib", "patched", StatusKib(bus->pid(), "VmHWM"));
    Record(figure + ".after_reload_rss_kib", "patched", StatusKib(bus->pid(), "VmRSS"));
}

void BasePhase(const Options& options, const Daemons& daemons) {
    ClearConfiguration();
    WriteBenchRules(daemons.self);
    for (int rep = 0; rep < Reps(options, 2); ++rep) {
        std::fprintf(stderr, "[base %d] resident size with the bench's rules only\n", rep + 1);
        Memory(daemons, "mem.base", 0);
    }
}

// ---- Reloads -----------------------------------------------------------------

// Lets at least a second pass after the bus's last reload, so that the
// library's once-a-second limit does not delay the next build.
void SpaceReloads(const Bus& bus) {
    std::this_thread::sleep_until(bus.last_reload + milliseconds(1200));
}

// The worst delay of a paced stream of unchecked calls while one reload of
// a changed configuration runs: from ReloadConfig until the new rules are in
// force and the daemon's helper threads are idle (on the stock daemons,
// until ReloadConfig returns, then as long as the helpers' quiet time);
// then the worst delay in a window of the same length on the quiet bus.
// The target is an absolute delay, which other processes' load on a shared
// machine alone exceeds now and then: meanwhile the bus (daemon and
// services) and the stream run at nice kShielded, on every daemon alike. The
// library's reloader thread takes the daemon's nice value, so it competes
// with the bus's loop as it does on a host.
void ReloadStall(Bus& bus, std::vector<std::unique_ptr<Bus>>& buses, int rules) {
    const std::string figure = "reload" + std::to_string(rules);
    SpaceReloads(bus);
    Renice(bus.pid(), kShielded);
    for (auto& service : bus.services) Renice(service->pid(), kShielded);
    Pinger pinger(bus.address, kUnselected, kShielded);
    std::this_thread::sleep_for(milliseconds(300));
    ChangeConfiguration(rules - kBenchRules);
    for (auto& other : buses) other->stale = other->enforcing;
    const int before = bus.InForceCount();
    const double run_queue = RunQueueNanoseconds(bus.pid());
    const double steal = StealMilliseconds();
    const auto start = Clock::now();
    if (ReloadConfig(bus.control.get()) < 0) Fail(bus.name + ": ReloadConfig failed");
    const auto returned = Clock::now();
    auto in_force = returned;
    if (bus.enforcing) {
        bus.WaitInForce(before);
        in_force = Clock::now();
        bus.stale = false;
    }
    WaitHelpersIdle(bus.pid(), milliseconds(100));
    const auto end = Clock::now();
    bus.last_reload = end;
    Record(figure + ".run_queue_ms", bus.name, (RunQueueNanoseconds(bus.pid()) - run_queue) / 1e6);
    Record(figure + ".steal_ms", bus.name, StealMilliseconds() - steal);
    std::this_thread::sleep_for(milliseconds(500));
    const auto quiet_start = Clock::now();
    std::this_thread::sleep_for(std::max(end - start, Clock::duration(milliseconds(300))));
    const auto quiet_end = Clock::now();
    const std::vector<Ping>& pings = pinger.Stop();
    Renice(bus.pid(), 0);
    for (auto& service : bus.services) Renice(service->pid(), 0);
    double worst = 0;
    auto worst_start = start;
    for (const Ping& ping : pings) {
        const auto ping_end = ping.start + std::chrono::microseconds(llround(ping.micros));
        if (ping.start < end && ping_end > start && ping.micros > worst) {
            worst = ping.micros;
            worst_start = ping.start;
        }
    }
    std::vector<double> quiet = LatenciesBetween(pings, quiet_start, quiet_end);
    Record(figure + ".worst_ms", bus.name, worst / 1000.0);
    Record(figure + ".quiet_worst_ms", bus.name,
           quiet.empty() ? NAN : *std::max_element(quiet.begin(), quiet.end()) / 1000.0);
    Record(figure + ".window_ms", bus.name, Micros(end - start) / 1000.0);
    Record(figure + ".call_ms", bus.name, Micros(returned - start) / 1000.0);
    Record(figure + ".worst_at_ms", bus.name, Micros(worst_start - start) / 1000.0);
    if (bus.enforcing) Record(figure + ".in_force_ms", bus.name, Micros(in_force - start) / 1000.0);
}

// Other clients' calls (a stream of unchecked and one of checked calls)
// while one client calls ReloadConfig in a loop, or on the quiet bus. The
// configuration does not change meanwhile.
void ReloadLoop(Bus& bus, int rules, bool loaded) {
    const std::string figure = "loop" + std::to_string(rules) + (loaded ? ".loaded" : ".quiet");
    if (bus.stale) {
        // The configuration changed for another bus: build it first, unmeasured.
        SpaceReloads(bus);
        const int before = bus.InForceCount();
        if (ReloadConfig(bus.control.get()) < 0) Fail(bus.name + ": ReloadConfig failed");
        bus.WaitInForce(before);
        WaitHelpersIdle(bus.pid(), milliseconds(100));
        bus.last_reload = Clock::now();
        bus.stale = false;
    }
    const int builds = bus.InForceCount();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reloads{0};
    std::atomic<bool> failed{false};
    std::thread reloader;
    if (loaded) {
        reloader = std::thread([&] {
            Connection connection(Connect(bus.address));
            if (!connection) failed = true;
            while (connection && !stop) {
                if (ReloadConfig(connection.get()) < 0) failed = true;
                ++reloads;
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(200));
    Pinger unchecked(bus.address, kUnselected);
    Pinger checked(bus.address, kChecked);
    const uint64_t reloads_before = reloads;
    const auto start = Clock::now();
    std::this_thread::sleep_for(kLoadWindow);
    const auto end = Clock::now();
    const uint64_t reloads_during = reloads - reloads_before;
    const std::vector<double> unchecked_micros = LatenciesBetween(unchecked.Stop(), start, end);
    const std::vector<double> checked_micros = LatenciesBetween(checked.Stop(), start, end);
    stop = true;
    if (reloader.joinable()) reloader.join();
    if (failed) Fail(bus.name + ": ReloadConfig in a loop failed");
    Record(figure + ".unchecked_p50_us", bus.name, Percentile(unchecked_micros, 50));
    Record(figure + ".unchecked_p99_us", bus.name, Percentile(unchecked_micros, 99));
    Record(figure + ".checked_p50_us", bus.name, Percentile(checked_micros, 50));
    Record(figure + ".checked_p99_us", bus.name, Percentile(checked_micros, 99));
    if (loaded) {
        Record(figure + ".reloads_per_s", bus.name, reloads_during / Seconds(end - start));
        Record(figure + ".builds", bus.name, bus.InForceCount() - builds);
    }
    WaitHelpersIdle(bus.pid(), milliseconds(100));
}

// A phase of the given number of rules: the bench's own and as many
// generated services as make up the rest.
void ServicesPhase(const Options& options, const Daemons& daemons, std::mt19937& random,
                   int rules) {
    const bool stalls = rules == 1000 || rules == 10000 || rules == 65535;
    const bool loops = rules == 5000 || rules == 65535;
    const bool memory = rules == 10000 || rules == 65535;
    const bool largest = rules == 65535;
    const int generated = rules - kBenchRules;
    ClearConfiguration();
    WriteBenchRules(daemons.self);
    std::fprintf(stderr, "[%d] writing %d services\n", rules, generated);
    WriteGeneratedServices(generated);
    std::vector<std::unique_ptr<Bus>> buses;
    for (const char* name : {"stock", "stock2", "patched"})
        buses.push_back(StartBus(daemons, name));
    int built = 0;
    buses.back()->InForceCount(&built);
    if (built != rules) {
        Fail("the patched daemon built " + std::to_string(built) + " rules, not " +
             std::to_string(rules));
    }
    Tasks tasks(std::to_string(rules));
    for (auto& owned : buses) {
        Bus* bus = owned.get();
        for (int rep = 0; stalls && rep < Reps(options, largest ? 3 : 6); ++rep) {
            tasks.Add("one reload on " + bus->name,
                      [bus, &buses, rules] { ReloadStall(*bus, buses, rules); });
        }
        for (int rep = 0; loops && rep < Reps(options, largest ? 3 : 5); ++rep) {
            for (bool loaded : {false, true}) {
                tasks.Add(
                    std::string(loaded ? "ReloadConfig in a loop" : "quiet") + " on " + bus->name,
                    [bus, rules, loaded] { ReloadLoop(*bus, rules, loaded); });
            }
        }
    }
    tasks.Run(random);
    buses.clear();
    for (int rep = 0; memory && rep < Reps(options, 2); ++rep) {
        std::fprintf(stderr, "[%d memory %d] a fresh daemon\n", rules, rep + 1);
        Memory(daemons, "mem" + std::to_string(rules), generated);
    }
}

int BenchMain(int argc, char** argv) {
    Options options;
    std::string out_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "--seed" && i + 1 < argc) {
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--phases" && i + 1 < argc) {
            options.phases.clear();
            std::stringstream list(argv[++i]);
            for (std::string phase; std::getline(list, phase, ',');) {
                options.phases.push_back(phase);
            }
        } else {
            std::fprintf(stderr,
                         "usage: dbus_daemon_bench --out FILE [--quick] [--seed N] "
                         "[--phases calls,base,1000,5000,10000,65535]\n");
            return 2;
        }
    }
    if (out_path.empty()) Fail("--out FILE is required");
    Daemons daemons;
    const char* patched = std::getenv("ZELK_PATCHED_DBUS_DAEMON");
    const char* stock = std::getenv("ZELK_STOCK_DBUS_DAEMON");
    if (patched == nullptr || stock == nullptr) {
        Fail("set ZELK_PATCHED_DBUS_DAEMON and ZELK_STOCK_DBUS_DAEMON to the two daemons");
    }
    daemons.patched = patched;
    daemons.stock = stock;
    daemons.self = SelfPath();
    out = std::fopen(out_path.c_str(), "w");
    if (out == nullptr) Fail("cannot write " + out_path);
    std::fprintf(stderr, "dbus_daemon_bench: seed %u\n", options.seed);
    Record("seed", "-", options.seed);
    std::mt19937 random(options.seed);

    Program identity({ZELK_PIDINFOD_PATH, "--log-stderr"});
    if (!zelk::testing::WaitForSocket("/tmp/.zelk.dom")) {
        Fail("zelk-pidinfod: " + identity.ErrorOutput());
    }
    daemons.identity = identity.pid();
    for (const std::string& phase : options.phases) {
        const auto start = Clock::now();
        if (phase == "calls") {
            CallsPhase(options, daemons, random);
        } else if (phase == "base") {
            BasePhase(options, daemons);
        } else if (phase == "1000" || phase == "5000" || phase == "10000" || phase == "65535") {
            ServicesPhase(options, daemons, random, std::atoi(phase.c_str()));
        } else {
            Fail("unknown phase " + phase);
        }
        std::fprintf(stderr, "[%s] done in %.0f s\n", phase.c_str(), Seconds(Clock::now() - start));
    }
    identity.Stop();
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--connector") == 0) return ConnectorMain(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--flood") == 0) return FloodMain(argv[2]);
    return BenchMain(argc, argv);
}
