// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of one ZelkAcDBusCheckAuth: for a message that a pattern of its rule
// excludes (no identity query), and for a call decided through the real
// process-information daemon. Baseline in the same run: the same two
// decisions with every pattern converted and compiled into a std::regex on
// each call.
//
// Needs root and the daemon socket path to itself; run it in the private
// namespace of the tests:
//   tests/run-in-namespace.sh build/bench/auth_check_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ac/pid_info_client.h"
#include "ac/policy_permission.h"
#include "ac/request_permission.h"
#include "ac/rule_cache.h"
#include "common/proc_identity.h"
#include "common/zelkregex.h"
#include "config/config_tree.h"
#include "support/child_program.h"
#include "support/record_builders.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"
#include "support/daemon_check.h"

namespace {

constexpr char kService[] = "org.example.Files";

// One rule whose three name fields are patterns, a whitelist, and a policy
// that grants this process read and write on it.
zelk::RuleCache BuildCache() {
    zelk::MergedConfig config;
    EntityInfoData service;
    service.name = kService;
    service.type = kEntityTypeObject;
    service.subtype = kEntitySubtypeDBus;
    service.attrs.dbus_type = "system";
    service.attrs.dbus_path = "/org/example/Files/**";
    service.attrs.dbus_interface = "org.example.Files.*";
    service.attrs.dbus_destination = "org.example.Files*";
    config.entities[service.name] = service;
    config.modes[kService] = zelk::testing::MakeMode(kService, kModeWhitelist);

    EntityInfoData self;
    self.name = "self";
    self.type = kEntityTypeSubject;
    self.subtype = kEntitySubtypeExe;
    self.attrs.exes = {GetPidExePath(getpid())};
    config.entities[self.name] = self;
    config.policies["self"] = zelk::testing::MakePolicy(
        {zelk::testing::MakeEntry("self", {zelk::testing::MakeObject(kService, {"readwrite"})})});
    return zelk::BuildRuleCache(config, "system");
}

// Installs the cache and starts the real daemon, once for the whole run.
class Setup {
public:
    Setup() {
        zelk::InstallRuleCache(BuildCache());
        missing_ = zelk::bench::WhyDaemonCannotStart(ZELK_PIDINFOD_PATH);
        if (!missing_.empty()) return;
        unlink(kPidInfoSocketPath);
        daemon_ = std::make_unique<zelk::testing::ChildProgram>(
            std::vector<std::string>{ZELK_PIDINFOD_PATH});
        daemon_ready_ = daemon_->started() && zelk::testing::WaitForSocket(kPidInfoSocketPath);
        if (!daemon_ready_) {
            missing_ = std::string("daemon ") + ZELK_PIDINFOD_PATH +
                       " started but not answering on " + kPidInfoSocketPath +
                       " (see its messages above)";
        }
    }
    bool daemon_ready() const { return daemon_ready_; }
    // What keeps the daemon from answering, when it does not.
    const std::string& missing() const { return missing_; }

private:
    std::unique_ptr<zelk::testing::ChildProgram> daemon_;
    bool daemon_ready_ = false;
    std::string missing_;
};

const Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// 0: the destination lies outside the rule's pattern, checked last;
// 1: every field matches, so the caller is asked for and the call decided.
ZelkAcDBusMessage MessageOf(int decided) {
    ZelkAcDBusMessage m = {};
    m.rule_index = 0;
    m.pid = getpid();
    m.path = "/org/example/Files/Documents/report";
    m.interface = "org.example.Files.Manager";
    m.member = "Rename";
    m.destination = decided ? "org.example.Files" : "org.example.Other";
    m.request_interface = m.interface;
    return m;
}

bool NeedsDaemon(benchmark::State& state) {
    if (state.range(0) == 1 && !TheSetup().daemon_ready()) {
        state.SkipWithError(TheSetup().missing().c_str());
        return true;
    }
    return false;
}

// Every call measured is allowed; a query that the daemon does not answer
// in time (a stalled machine) makes a denial, counted rather than hidden.
void ReportDenials(benchmark::State& state, int64_t denied) {
    state.counters["denied"] = static_cast<double>(denied);
}

void BM_CheckAuth(benchmark::State& state) {
    TheSetup();
    if (NeedsDaemon(state)) return;
    const ZelkAcDBusMessage message = MessageOf(static_cast<int>(state.range(0)));
    int64_t denied = 0;
    for (auto _ : state) {
        char* reason = nullptr;
        if (ZelkAcDBusCheckAuth(&message, &reason) != 1) {
            ++denied;
            std::free(reason);
        }
    }
    ReportDenials(state, denied);
}
BENCHMARK(BM_CheckAuth)->ArgName("decided")->Arg(0)->Arg(1)->UseRealTime();

// A configured value checked against a field as before patterns were
// compiled once: converted and compiled on every call.
bool RegexPerCallAccepts(const std::string& value, const char* field) {
    if (!is_zelkregex(value)) return true;
    std::string text;
    int position = 0;
    if (zelk::ConvertPattern(value.c_str(), 0, text, &position, nullptr) == kPatternInvalid) {
        return true;
    }
    if (field == nullptr) return false;
    const std::regex re(text, std::regex::ECMAScript);
    return std::regex_match(field, re);
}

int CheckAuthWithRegexPerCall(const ZelkAcDBusMessage& m) {
    const zelk::RuleCache& cache = zelk::ActiveRuleCache();
    if (m.rule_index >= cache.rule_count()) return 1;
    const zelk::Rule& rule = cache.rules[m.rule_index];
    if (!RegexPerCallAccepts(rule.attrs.dbus_path, m.path) ||
        !RegexPerCallAccepts(rule.attrs.dbus_interface, m.interface) ||
        !RegexPerCallAccepts(rule.attrs.dbus_destination, m.destination)) {
        return 1;
    }
    std::string exe;
    std::string app_id;
    get_pid_info(m.pid, exe, app_id);
    const int requested = GetMsgRequestPerm(&m);
    // The names once per rule: the search by name is what is measured.
    static std::map<uint16_t, std::vector<std::string>> subscribers_of;
    auto subscribers = subscribers_of.find(m.rule_index);
    if (subscribers == subscribers_of.end()) {
        subscribers =
            subscribers_of.emplace(m.rule_index, cache.SubscriberNamesOf(m.rule_index)).first;
    }
    const int granted = GetPidPolicyPerm(app_id, exe, subscribers->second, rule.name, rule.mode);
    return (requested & ~granted) == 0 ? 1 : 0;
}

void BM_CheckAuthRegexPerCall(benchmark::State& state) {
    TheSetup();
    if (NeedsDaemon(state)) return;
    const ZelkAcDBusMessage message = MessageOf(static_cast<int>(state.range(0)));
    int64_t denied = 0;
    for (auto _ : state) {
        denied += CheckAuthWithRegexPerCall(message) == 1 ? 0 : 1;
    }
    ReportDenials(state, denied);
}
BENCHMARK(BM_CheckAuthRegexPerCall)->ArgName("decided")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
