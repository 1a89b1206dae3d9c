// SPDX-License-Identifier: LGPL-2.1-or-later
// What a host pays per call for the library's judge, with 1,000 D-Bus
// services in the rules: a call that no rule selects (the common case for an
// enforcing bus: most calls go to services no rule names), and a call that a
// rule selects and its caller's grant allows, and a call to one of the
// service's 32 read members (attrs.dbus_read_members) that a read grant
// allows. The call reaches a connection
// with a unique name and one well-known name, as a broker hands it over.
// This is the part of an enforcing bus's per-call cost that does not depend
// on the host; bench/dbus-broker-bench.sh and bench/dbus-daemon-bench.sh
// measure whole calls through a bus.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ac/call_judge.h"
#include "ac/rule_cache.h"
#include "config/config_roots.h"
#include "config/config_tree.h"
#include "support/scratch_config_tree.h"

namespace {

constexpr int kServices = 1000;

std::string Name(const char* prefix, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d", prefix, i);
    return name;
}

// The JSON array "Read00" to "Read31".
std::string ReadMembers() {
    std::string list = "[";
    for (int m = 0; m < 32; ++m) {
        char member[16];
        std::snprintf(member, sizeof member, "%s\"Read%02d\"", m ? ", " : "", m);
        list += member;
    }
    return list + "]";
}

// Service i, a whitelist with 32 read members, may be read and written by
// program i; reader may read service 500.
zelk::RuleCache BuildRules() {
    static zelk::bench::ScratchConfigTree tree;
    const std::string entities = tree.roots().EntityFolder(zelk::ConfigLevel::kUsrShare) + "/";
    const std::string modes = tree.roots().ModeFolder(zelk::ConfigLevel::kUsrShare) + "/";
    const std::string policies = tree.roots().PolicyFolder(zelk::ConfigLevel::kUsrShare) + "/";
    for (int i = 0; i < kServices; ++i) {
        const std::string service = Name("service", i), program = Name("program", i);
        tree.Write(entities + service + ".object",
                   R"({"name": ")" + service + R"(", "type": "object", "subtype": "dbus",
                       "attrs": {"dbus_type": "bench", "dbus_destination": "org.example.)" +
                       service + R"(", "dbus_path": "/org/example/Service",
                       "dbus_read_members": )" +
                       ReadMembers() + "}}");
        tree.Write(modes + service + ".mode",
                   R"({"object": ")" + service + R"(", "mode": "whitelist"})");
        tree.Write(entities + program + ".subject",
                   R"({"name": ")" + program +
                       R"(", "type": "subject", "subtype": "exe", "attrs": {"exes": ["/usr/bin/)" +
                       program + R"("]}})");
        tree.Write(policies + program + ".policy", R"({"policies": [{"subject": {"name": ")" +
                                                       program + R"("}, "objects": [{"object": ")" +
                                                       service +
                                                       R"(", "operations": ["readwrite"]}]}]})");
    }
    tree.Write(entities + "reader.subject",
               R"({"name": "reader", "type": "subject", "subtype": "exe",
                   "attrs": {"exes": ["/usr/bin/reader"]}})");
    tree.Write(policies + "reader.policy",
               R"({"policies": [{"subject": {"name": "reader"},
                   "objects": [{"object": "service0500", "operations": ["read"]}]}]})");
    const zelk::ConfigLevels levels = zelk::LoadConfigLevels(tree.roots());
    return zelk::BuildRuleCache(zelk::MergeConfigLevels(levels, tree.roots()), "bench");
}

const zelk::RuleCache& Rules() {
    static const zelk::RuleCache rules = BuildRules();
    if (rules.rule_count() != kServices) std::abort();
    return rules;
}

void Judge(benchmark::State& state, const char* destination, const char* exe, int selected,
           const char* member = "Write") {
    const zelk::RuleCache& rules = Rules();
    const char* names[] = {":1.42", destination};
    ZelkAcCall call = {};
    call.destination = destination;
    call.path = "/org/example/Service";
    call.interface = "org.example.Service";
    call.member = member;
    call.recipient_names = names;
    call.n_recipient_names = 2;
    for (auto _ : state) {
        ZelkAcVerdict verdict = zelk::JudgeCall(rules, call, "", exe);
        if (verdict.allowed != 1 || static_cast<int>(verdict.selected) != selected) {
            state.SkipWithError("unexpected verdict");
        }
        std::free(verdict.reason);
    }
}

BENCHMARK_CAPTURE(Judge, unselected, "org.other.Free", "/usr/bin/tool", 0);
BENCHMARK_CAPTURE(Judge, selected_allowed, "org.example.service0500", "/usr/bin/program0500", 1);
BENCHMARK_CAPTURE(Judge, read_member_allowed, "org.example.service0500", "/usr/bin/reader", 1,
                  "Read17");

}  // namespace
