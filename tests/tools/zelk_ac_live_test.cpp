// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac with the real identity daemon: monitor on a private dbus-daemon on
// its own socket, with a small service owning a name and real clients whose
// calls must appear in the monitor's JSON lines with the library's
// decisions; and check --pid. Runs in a private namespace: the identity
// daemon answers on the library's fixed socket in /tmp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/scratch_dir.h"
#include "zelk_ac_runner.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::ChildProgram;
using zelk::testing::ConfigTree;
using zelk::testing::RunProgram;
using zelk::testing::ScratchDir;
using zelk::testing::SpawnOptions;
using zelk::testing::WaitForSocket;

// The well-known name both test services ask for, and the destination the rules and calls use.
constexpr char kServiceName[] = "org.zelk.Test";
// dbus-send is both the client making the calls and, once resolved by realpath, the executable the
// sender subject lists.
constexpr char kDbusSend[] = "/usr/bin/dbus-send";

// Polls every 20 ms until the deadline, then tries once more, so a condition that becomes true
// right at the timeout still passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Parsing with exceptions off turns a malformed or half-written line into a discarded value rather
// than throwing, so every line read is counted.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

// Counts only newline characters, so a last line still being written is not counted until it is
// finished.
size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A bus listening on the given socket with EXTERNAL authentication, whose default policy lets
// every connection send anywhere, eavesdrop and own any name. The monitors need the eavesdropping,
// and the test services need to own names.
std::string BusConfig(const std::string& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>zelk-test</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// A dbus-daemon of its own on a socket in scratch.
struct PrivateBus {
    // Members are built in the order they are declared: socket, then address, then daemon. The
    // daemon's arguments read socket, so socket must stay declared first. The config file is
    // written before dbus-daemon starts, without forking.
    explicit PrivateBus(ScratchDir& scratch)
        : socket(scratch.At("bus")),
          address("unix:path=" + socket),
          daemon({"/usr/bin/dbus-daemon",
                  "--config-file=" +
                      zelk::testing::WriteFile(scratch.At("bus.conf"), BusConfig(socket)),
                  "--nofork", "--nosyslog"}) {}

    std::string socket;
    std::string address;
    ChildProgram daemon;
};

// The rule: the test service's interface on its object on bus "test", a
// whitelist; dbus-send may read it.
void WriteConfiguration(ConfigTree& tree, const std::string& sender_exe) {
    // Selects the test service by bus "test", destination, object path and interface; the mode
    // file makes it a whitelist.
    tree.Write("usr/share", "entity.d/zelk-test.object",
               R"({"name": "zelk-test", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "test", "dbus_destination": "org.zelk.Test",
                             "dbus_path": "/org/zelk/Test", "dbus_interface": "org.zelk.Test"}})");
    tree.Write("usr/share", "mode.d/zelk-test.mode",
               R"({"object": "zelk-test", "mode": "whitelist"})");
    // sender_exe must be the path the identity daemon reports for the caller, which is why callers
    // pass a path resolved by realpath.
    tree.Write("usr/share", "entity.d/sender.subject",
               R"({"name": "sender", "type": "subject", "subtype": "exe",
                   "attrs": {"exes": [")" +
                   sender_exe + R"("]}})");
    // The sender may only read, so any call that needs readwrite is denied.
    tree.Write("usr/share", "policy.d/sender.policy",
               R"({"policies": [{"subject": {"name": "sender"},
        "objects": [{"object": "zelk-test", "operations": ["read"]}]}]})");
}

// A second rule whose destination is a pattern, on the Read method only, a
// whitelist that grants nobody anything.
void WriteReadRule(ConfigTree& tree) {
    // The destination pattern org.zelk.T* admits org.zelk.Test. With dbus_members limited to Read,
    // this rule selects only Read calls, and since no policy grants it anything, the whitelist
    // denies them.
    tree.Write("usr/share", "entity.d/zelk-test-read.object",
               R"({"name": "zelk-test-read", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "test", "dbus_destination": "org.zelk.T*",
                             "dbus_path": "/org/zelk/Test", "dbus_members": ["Read"]}})");
    tree.Write("usr/share", "mode.d/zelk-test-read.mode",
               R"({"object": "zelk-test-read", "mode": "whitelist"})");
}

// The unique names of the connections in name's queue on the bus at
// address, its primary owner first.
std::vector<std::string> QueuedOwners(const std::string& address, const std::string& name) {
    // Asks the bus daemon itself for the queue; --print-reply prints each unique name as a line of
    // the form: string, space, then the name in double quotes.
    const auto run = RunProgram({kDbusSend, "--bus=" + address, "--print-reply",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.ListQueuedOwners", "string:" + name});
    std::vector<std::string> owners;
    const std::string mark = "string \"";
    // A failed dbus-send stops the loop at once, so the result is then an empty vector.
    for (size_t begin = run.out.find(mark); run.status == 0 && begin != std::string::npos;
         begin = run.out.find(mark, begin + 1)) {
        // A name without its closing quote ends the scan instead of giving a partial name.
        const size_t end = run.out.find('"', begin + mark.size());
        if (end == std::string::npos) break;
        // Takes the text between the opening quote that ends mark and the next quote.
        owners.push_back(run.out.substr(begin + mark.size(), end - begin - mark.size()));
    }
    return owners;
}

struct ClientCall {
    std::string destination;
    // The object path, then the interface and method joined by a dot, then any typed arguments,
    // such as "string:hello".
    std::vector<std::string> args;  // after dbus-send --bus=ADDRESS --print-reply --dest=
    const char* interface;
    const char* member;
    // For a Properties call, the interface whose property is read or set; the monitor's JSON line
    // must carry it too.
    const char* property_interface;  // null for other calls
    const char* decision;
    // The permission the call needs: read for a property Get, readwrite for Set and for the Write
    // method.
    const char* requested;
};

TEST(MonitorTest, RealCallsAppearWithTheLibrarysDecisions) {
    ScratchDir scratch;
    PrivateBus bus(scratch);
    const std::string& address = bus.address;
    // Calls and monitors can only connect once the bus socket exists; on a timeout the daemon's
    // stderr is shown.
    ASSERT_TRUE(WaitForSocket(bus.socket)) << bus.daemon.ErrorOutput();
    ChildProgram identity_daemon({ZELK_PIDINFOD_PATH, "--log-stderr"});
    // The identity daemon listens on the library's fixed socket, and the monitors ask it to
    // identify callers.
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << identity_daemon.ErrorOutput();

    char sender_exe[PATH_MAX];
    // Resolves dbus-send in case its path is a link, so the configured exe matches the name the
    // identity daemon reports.
    ASSERT_NE(realpath(kDbusSend, sender_exe), nullptr);
    ConfigTree tree;
    WriteConfiguration(tree, sender_exe);
    WriteReadRule(tree);

    // Two services want the name: the first owns it, the second waits in
    // its queue. The JSON monitor starts before them and learns their names
    // from the bus's notice and from its answer to the second's
    // RequestName; the text monitor starts after them and finds both in the
    // bus's list.
    const auto wait_watching = [](ChildProgram& program) {
        return WaitFor([&] { return program.ErrorOutput().find("watching") != std::string::npos; });
    };
    SpawnOptions output;
    output.output_file = scratch.At("monitor.out");
    // The JSON monitor starts before either service, so it has to learn their names as they appear
    // on the bus.
    ChildProgram monitor({ZELK_AC_TOOL_PATH, "monitor", "--root", tree.root(), "--bus", "test",
                          "--address", address, "--json"},
                         output);
    ASSERT_TRUE(wait_watching(monitor)) << monitor.ErrorOutput();

    const std::string ready = scratch.At("service-ready");
    // The service creates the ready file once it owns the name, and the test waits for that file.
    ChildProgram service({ZELK_BUS_TEST_SERVICE_PATH, address, kServiceName, ready, "300"});
    ASSERT_TRUE(WaitFor([&] { return access(ready.c_str(), F_OK) == 0; })) << service.ErrorOutput();
    const std::string queued_ready = scratch.At("queued-ready");
    // The extra "queue" argument makes the second service wait in the name's queue instead of
    // failing to get the name.
    ChildProgram queued_service(
        {ZELK_BUS_TEST_SERVICE_PATH, address, kServiceName, queued_ready, "300", "queue"});
    ASSERT_TRUE(WaitFor([&] { return access(queued_ready.c_str(), F_OK) == 0; }))
        << queued_service.ErrorOutput();
    // The primary owner comes first in the reply, so owners[0] is the first service and owners[1]
    // the queued one.
    const std::vector<std::string> owners = QueuedOwners(address, kServiceName);
    ASSERT_EQ(owners.size(), 2u);
    const std::string& unique_name = owners[0];
    const std::string& queued_name = owners[1];

    SpawnOptions text_output;
    text_output.output_file = scratch.At("monitor.txt");
    // The text monitor starts after both services, so it must find their names in the bus's list.
    ChildProgram text_monitor({ZELK_AC_TOOL_PATH, "monitor", "--root", tree.root(), "--bus", "test",
                               "--address", address},
                              text_output);
    ASSERT_TRUE(wait_watching(text_monitor)) << text_monitor.ErrorOutput();

    const std::string properties = "org.freedesktop.DBus.Properties";
    // Only Get asks for read, which the sender's policy grants. Set and both Write calls ask for
    // readwrite and are denied. The fourth call repeats the third but addresses the service's
    // unique name.
    const std::vector<ClientCall> calls = {
        {kServiceName,
         {"/org/zelk/Test", properties + ".Get", "string:org.zelk.Test", "string:Color"},
         "org.freedesktop.DBus.Properties",
         "Get",
         kServiceName,
         "allow",
         "read"},
        {kServiceName,
         {"/org/zelk/Test", properties + ".Set", "string:org.zelk.Test", "string:Color",
          "variant:string:red"},
         "org.freedesktop.DBus.Properties",
         "Set",
         kServiceName,
         "deny",
         "readwrite"},
        {kServiceName,
         {"/org/zelk/Test", "org.zelk.Test.Write", "string:hello"},
         "org.zelk.Test",
         "Write",
         nullptr,
         "deny",
         "readwrite"},
        // Addressed to the unique name: selected through the well-known
        // name the service owns.
        {unique_name,
         {"/org/zelk/Test", "org.zelk.Test.Write", "string:hello"},
         "org.zelk.Test",
         "Write",
         nullptr,
         "deny",
         "readwrite"},
    };
    // Read on the unique name: both rules select it through the well-known
    // name the service owns, the pattern rule's pattern admitting it.
    const ClientCall read = {unique_name,     {"/org/zelk/Test", "org.zelk.Test.Read"},
                             "org.zelk.Test", "Read",
                             nullptr,         "deny",
                             "readwrite"};
    // Write on the unique name of the service waiting in the queue: the
    // rule on the name it is queued for selects it.
    const ClientCall queued = {
        queued_name,     {"/org/zelk/Test", "org.zelk.Test.Write", "string:hello"},
        "org.zelk.Test", "Write",
        nullptr,         "deny",
        "readwrite"};
    // The calls are made in this order, and the checks below expect the output lines in the same
    // order: the four calls, then read, then queued.
    for (const ClientCall* call_pointer :
         {&calls[0], &calls[1], &calls[2], &calls[3], &read, &queued}) {
        const ClientCall& call = *call_pointer;
        std::vector<std::string> argv = {kDbusSend, "--bus=" + address, "--print-reply",
                                         "--dest=" + call.destination};
        argv.insert(argv.end(), call.args.begin(), call.args.end());
        const auto run = RunProgram(argv);
        // Every call must get a reply, even a denied one: only the monitor judges here, and a
        // stock bus delivers the calls.
        ASSERT_EQ(run.status, 0) << call.member << ": " << run.err;
    }
    // No rule selects another object path or another interface: no line for
    // them.
    for (const auto& [path, method] :
         {std::pair{"/other", "org.freedesktop.DBus.Peer.Ping"},
          std::pair{"/org/zelk/Test", "org.freedesktop.DBus.Introspectable.Introspect"}}) {
        // These calls must succeed yet leave no line; the exact line counts checked below catch
        // any extra line.
        ASSERT_EQ(RunProgram({kDbusSend, "--bus=" + address, "--print-reply",
                              std::string("--dest=") + kServiceName, path, method})
                      .status,
                  0);
    }

    // Four calls plus read and queued make 6 lines; the Ping and Introspect calls add none.
    const size_t line_count = calls.size() + 2;
    // Waits until both monitors have written all the expected lines before reading their files.
    ASSERT_TRUE(WaitFor([&] {
        return JsonLines(zelk::testing::ReadFile(output.output_file)).size() >= line_count &&
               LineCount(zelk::testing::ReadFile(text_output.output_file)) >= line_count;
    })) << zelk::testing::ReadFile(output.output_file)
        << monitor.ErrorOutput() << zelk::testing::ReadFile(text_output.output_file)
        << text_monitor.ErrorOutput();
    // Let a stray extra line show up before stopping.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Each monitor must exit with status 0 when terminated.
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.ErrorOutput();
    EXPECT_EQ(text_monitor.Terminate(), 0) << text_monitor.ErrorOutput();

    // The text lines say the same; the Set call's line in full but for the
    // time, sender and pid.
    std::istringstream text(zelk::testing::ReadFile(text_output.output_file));
    std::vector<std::string> text_lines;
    for (std::string line; std::getline(text, line);) text_lines.push_back(line);
    ASSERT_EQ(text_lines.size(), line_count);
    // Index 1 is the Set call, the second entry in calls.
    const std::string& set_line = text_lines[1];
    // The end of the line after the time, sender and pid. It names the selected rule, the
    // subscriber, the grant and why the requested readwrite is refused.
    const std::string expected_tail =
        std::string(" exe=\"") + sender_exe +
        "\" app_id=\"\" \"org.zelk.Test\" \"/org/zelk/Test\" "
        "\"org.freedesktop.DBus.Properties\" \"Set\" on \"org.zelk.Test\" recipient \"" +
        unique_name +
        "\" \"org.zelk.Test\": deny as the monitor judges; rule 0 zelk-test: deny (executable \"" +
        sender_exe +
        "\" is listed by subscriber \"sender\", whose policy object \"zelk-test\" grants "
        "\"read\"; the call requests \"readwrite\", which the grant does not hold: denied)";
    // Makes sure the line is longer than the tail, so the subtraction below cannot wrap around and
    // substr cannot throw.
    ASSERT_GT(set_line.size(), expected_tail.size());
    EXPECT_EQ(set_line.substr(set_line.size() - expected_tail.size()), expected_tail) << set_line;

    const auto lines = JsonLines(zelk::testing::ReadFile(output.output_file));
    ASSERT_EQ(lines.size(), line_count) << zelk::testing::ReadFile(output.output_file);
    // The unique name first, then the well-known name it owns; this holds even for calls sent to
    // the well-known name.
    const std::vector<std::string> service_names = {unique_name, kServiceName};
    // Covers only the four calls in calls; the read and queued lines are checked on their own
    // afterwards.
    for (size_t i = 0; i < calls.size(); ++i) {
        const nlohmann::json& line = lines[i];
        const ClientCall& call = calls[i];
        SCOPED_TRACE(line.dump());
        EXPECT_EQ(line["destination"], call.destination);
        EXPECT_EQ(line["recipient_names"], service_names);
        EXPECT_EQ(line["path"], "/org/zelk/Test");
        EXPECT_EQ(line["interface"], call.interface);
        EXPECT_EQ(line["property_interface"], call.property_interface == nullptr
                                                  ? nlohmann::json(nullptr)
                                                  : nlohmann::json(call.property_interface));
        EXPECT_EQ(line["member"], call.member);
        // A sender is a unique name, so it starts with a colon.
        EXPECT_EQ(line["sender"].get<std::string>().rfind(':', 0), 0u);
        EXPECT_GT(line["pid"].get<int>(), 0);
        EXPECT_EQ(line["exe"], sender_exe);
        EXPECT_EQ(line["app_id"], "");
        EXPECT_EQ(line["identity_source"], "daemon");
        EXPECT_EQ(line["decision"], call.decision);
        // A stock bus reports no decisions: the monitor's own is marked so.
        EXPECT_EQ(line["decided_by"], "monitor");
        EXPECT_EQ(line["monitor_decision"], call.decision);
        EXPECT_EQ(line["enforced"], nullptr);
        // Only zelk-test selects these calls; the pattern rule covers the Read method only.
        ASSERT_EQ(line["rules"].size(), 1u);
        const nlohmann::json& rule = line["rules"][0];
        EXPECT_EQ(rule["rule"], 0);
        EXPECT_EQ(rule["rule_name"], "zelk-test");
        EXPECT_EQ(rule["decision"], call.decision);
        EXPECT_EQ(rule["requested"], call.requested);
        EXPECT_EQ(rule["granted"], "read");
        EXPECT_EQ(rule["decided_by"], "executable");
        EXPECT_EQ(rule["subscriber"], "sender");
        EXPECT_FALSE(line["time"].get<std::string>().empty());
        // Only denied calls carry the library's reason, and the JSON line and its one rule must
        // give the same text.
        if (std::string(call.decision) == "deny") {
            const std::string reason = std::string("caller exe=") + sender_exe +
                                       ", request_perm=readwrite, caller_perm=read";
            EXPECT_EQ(line["library_reason"], reason);
            EXPECT_EQ(rule["library_reason"], reason);
        }
    }

    // The Read call: one line naming both rules that selected it.
    const nlohmann::json& read_line = lines[calls.size()];
    // Index 4, right after the four calls.
    SCOPED_TRACE(read_line.dump());
    EXPECT_EQ(read_line["member"], "Read");
    EXPECT_EQ(read_line["destination"], unique_name);
    EXPECT_EQ(read_line["recipient_names"], service_names);
    EXPECT_EQ(read_line["decision"], "deny");
    // Rule 0, zelk-test, comes before the pattern rule. The pattern rule grants nobody anything,
    // so its whitelist decides: mode-default.
    ASSERT_EQ(read_line["rules"].size(), 2u);
    EXPECT_EQ(read_line["rules"][0]["rule_name"], "zelk-test");
    EXPECT_EQ(read_line["rules"][1]["rule_name"], "zelk-test-read");
    EXPECT_EQ(read_line["rules"][1]["decided_by"], "mode-default");

    // The call to the queued service, in JSON and in text.
    const nlohmann::json& queued_line = lines[calls.size() + 1];
    SCOPED_TRACE(queued_line.dump());
    // Index 5 holds the call to the queued service: its unique name, followed by the name it is
    // queued for.
    EXPECT_EQ(queued_line["destination"], queued_name);
    EXPECT_EQ(queued_line["recipient_names"],
              (std::vector<std::string>{queued_name, kServiceName}));
    EXPECT_EQ(queued_line["decision"], "deny");
    ASSERT_EQ(queued_line["rules"].size(), 1u);
    EXPECT_EQ(queued_line["rules"][0]["rule_name"], "zelk-test");
    // The text monitor's line for the same call must name the queued service as the recipient and
    // give the same deny.
    EXPECT_NE(text_lines[calls.size() + 1].find(
                  " recipient \"" + queued_name +
                  "\" \"org.zelk.Test\": deny as the monitor judges; rule 0 zelk-test: deny"),
              std::string::npos)
        << text_lines[calls.size() + 1];
}

// The test process itself is the caller: its resolved executable is what the sender subject lists,
// so the identity daemon's answer for its pid selects that subject.
TEST(CheckWithDaemonTest, PidIsIdentifiedByTheIdentityDaemon) {
    ChildProgram identity_daemon({ZELK_PIDINFOD_PATH, "--log-stderr"});
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << identity_daemon.ErrorOutput();
    char own_exe[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", own_exe), nullptr);
    ConfigTree tree;
    WriteConfiguration(tree, own_exe);

    // A property Get on the test interface requests read, which the sender holds, so the exit
    // status is 0 here and 1 for a denied call in the next test.
    const auto run = zelk::testing::RunZelkAc(
        {"check", "--json", "--root", tree.root(), "--bus", "test", "--pid",
         std::to_string(getpid()), "--destination", kServiceName, "--path", "/org/zelk/Test",
         "--interface", "org.freedesktop.DBus.Properties", "--property-interface", kServiceName,
         "--member", "Get"});
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json result = run.Json();
    EXPECT_EQ(result["caller"]["exe"], own_exe);
    // An identity_result of 0 goes with an exe the daemon resolved, which the check above
    // compares.
    EXPECT_EQ(result["caller"]["identity_result"], 0);
    const nlohmann::json& check = result["rules"][0];
    EXPECT_EQ(check["decided_by"], "executable");
    EXPECT_EQ(check["subscriber"], "sender");
}

// check --address asks the bus which names the connection of a unique name
// owns, and judges the call under them, as the bus does.
TEST(CheckWithBusTest, AUniqueNameIsJudgedUnderTheNamesOfItsConnection) {
    ScratchDir scratch;
    PrivateBus bus(scratch);
    ASSERT_TRUE(WaitForSocket(bus.socket)) << bus.daemon.ErrorOutput();
    ConfigTree tree;
    // The caller is given with --exe, so no identity daemon is needed; /usr/bin/reader is only a
    // name that the sender subject lists.
    WriteConfiguration(tree, "/usr/bin/reader");
    const std::string ready = scratch.At("service-ready");
    ChildProgram service({ZELK_BUS_TEST_SERVICE_PATH, bus.address, kServiceName, ready, "300"});
    ASSERT_TRUE(WaitFor([&] { return access(ready.c_str(), F_OK) == 0; })) << service.ErrorOutput();
    const std::vector<std::string> owners = QueuedOwners(bus.address, kServiceName);
    // Only one service runs here, so the name has just the one owner.
    ASSERT_EQ(owners.size(), 1u);

    // Every run asks about Write on the test interface, which needs readwrite; more holds the
    // options added after that.
    const auto check = [&](const std::string& destination, std::vector<std::string> more) {
        std::vector<std::string> args = {
            "check",         "--json",        "--root",   tree.root(),
            "--bus",         "test",          "--exe",    "/usr/bin/reader",
            "--destination", destination,     "--path",   "/org/zelk/Test",
            "--interface",   "org.zelk.Test", "--member", "Write"};
        args.insert(args.end(), more.begin(), more.end());
        return zelk::testing::RunZelkAc(args);
    };
    const auto live = check(owners[0], {"--address", bus.address});
    // Exit status 1: the Write call is denied.
    EXPECT_EQ(live.status, 1) << live.err;
    const nlohmann::json result = live.Json();
    // The bus reports the connection behind the unique name as owning the well-known name too, so
    // the zelk-test rule selects the call.
    EXPECT_EQ(result["message"]["recipient_names"], nlohmann::json({owners[0], kServiceName}));
    EXPECT_EQ(result["decision"], "deny");
    ASSERT_EQ(result["rules"].size(), 1u);
    EXPECT_EQ(result["rules"][0]["rule_name"], "zelk-test");

    // A unique name that no connection on this bus holds is a failure of the run, exit status 4,
    // not a deny.
    const auto gone = check(":1.9999", {"--address", bus.address});
    EXPECT_EQ(gone.status, 4);
    EXPECT_NE(gone.err.find("no connection on the bus has the unique name :1.9999"),
              std::string::npos)
        << gone.err;
}

}  // namespace
