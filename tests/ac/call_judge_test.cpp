// SPDX-License-Identifier: LGPL-2.1-or-later
// The judge of one call: a configuration tree under a scratch directory,
// the cache built from it, and a table of calls and callers with the rules
// that must select each and the verdict. A differential test checks that
// the destination index finds exactly the rules a walk over all rules finds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ac/call_judge.h"
#include "ac/rule_cache.h"
#include "support/config_tree_writer.h"
#include "support/scratch_dir.h"
#include "zelk_ac.h"

namespace {

using zelk::testing::DBusEntity;
using zelk::testing::PolicyDocument;
using zelk::testing::PolicyEntry;
using zelk::testing::SubjectEntity;
using zelk::testing::WriteEntity;
using zelk::testing::WriteMode;
using zelk::testing::WritePolicy;

// Every entity below is declared on this bus, and the cache is built for the same bus, so all of
// them are candidates.
constexpr char kBus[] = "session";
constexpr char kProps[] = "org.freedesktop.DBus.Properties";

// Only reader and writer get subject entities in SetUp; stranger has none, so it holds no grant on
// any rule and is denied wherever a rule selects the call.
const char* const kReader = "/usr/bin/reader";
const char* const kWriter = "/usr/bin/writer";
const char* const kStranger = "/usr/bin/stranger";

// Each test gets a fresh scratch directory, writes the configuration tree under
// usr/share/qel/zelk/ inside it, and builds its own cache from that directory, so no state is
// shared between tests.
class CallJudgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = scratch_.At("usr/share/qel/zelk/");
        // A service whose rule names its interface exactly.
        WriteEntity(root, DBusEntity("svc", kBus,
                                     {{"dbus_destination", "org.zelk.Test"},
                                      {"dbus_interface", "org.zelk.Test"}}));
        // Services matched by destination and interface patterns.
        WriteEntity(root, DBusEntity("pat", kBus,
                                     {{"dbus_destination", "org.zelk.Pat*"},
                                      {"dbus_interface", "org.zelk.Pat.*"}}));
        // Only some members of another service are guarded.
        WriteEntity(root, DBusEntity("members", kBus,
                                     {{"dbus_destination", "org.zelk.Members"},
                                      {"dbus_members", {"Write", "Set*"}}}));
        // More members than are searched in order.
        WriteEntity(root,
                    DBusEntity("many", kBus,
                               {{"dbus_destination", "org.zelk.Many"},
                                {"dbus_members",
                                 {"M9", "M1", "M8", "M2", "M7", "M3", "M6", "M4", "M5", "M0"}}}));
        // A rule for signals selects no method call.
        WriteEntity(
            root, DBusEntity("signals", kBus,
                             {{"dbus_destination", "org.zelk.Test"}, {"dbus_msg_type", "signal"}}));
        // A rule on one path of a service, whatever its destination, and one
        // on the paths a pattern matches.
        WriteEntity(root, DBusEntity("path", kBus, {{"dbus_path", "/org/zelk/Guarded"}}));
        // The trailing star makes this a path pattern; the table expects /org/zelk/Tree/Leaf to
        // match and /org/zelk/Treetop not to, so the pattern's slash counts.
        WriteEntity(root, DBusEntity("tree", kBus, {{"dbus_path", "/org/zelk/Tree/*"}}));
        // Six of the seven entities get whitelist mode; "signals" is left out, and the count of
        // six asserted below does not include it.
        for (const char* name : {"svc", "pat", "members", "many", "path", "tree"}) {
            WriteMode(root, name, "whitelist");
        }
        WriteEntity(root, SubjectEntity("reader", "exe", {{"exes", {kReader}}}));
        WriteEntity(root, SubjectEntity("writer", "exe", {{"exes", {kWriter}}}));
        // Reader gets read on svc and pat only, so it passes only property reads (Get, GetAll) of
        // those two and is denied every write and every other rule.
        WritePolicy(
            root, PolicyDocument({PolicyEntry("reader", {{"svc", {"read"}}, {"pat", {"read"}}})}));
        // Writer holds readwrite on all six rules, which is why every case in the table allows it.
        WritePolicy(root, PolicyDocument({PolicyEntry("writer", {{"svc", {"readwrite"}},
                                                                 {"pat", {"readwrite"}},
                                                                 {"members", {"readwrite"}},
                                                                 {"many", {"readwrite"}},
                                                                 {"path", {"readwrite"}},
                                                                 {"tree", {"readwrite"}}})}));
        // ConfigRoots::UnderDirectory points the configuration roots at the scratch directory
        // instead of the system paths, so only the tree written above is loaded.
        cache_ =
            zelk::BuildRuleCache(zelk::ConfigRoots::UnderDirectory(scratch_.path()), kBus, nullptr);
        // The fixture stops here if the tree did not yield exactly six rules, because every case
        // below names rules by these entities.
        ASSERT_EQ(cache_.rule_count(), 6u);
    }

    // SelectRules fills rule indices into cache_.rules; mapping them to names lets the table list
    // expected rules by entity name. The order of the names is the order SelectRules returns.
    std::vector<std::string> Selected(const ZelkAcCall& call) const {
        std::vector<uint32_t> rules;
        zelk::SelectRules(cache_, call, rules);
        std::vector<std::string> names;
        // Indices come from SelectRules itself, so they are within range of cache_.rules.
        for (uint32_t rule : rules) names.push_back(cache_.rules[rule].name);
        return names;
    }

    zelk::testing::ScratchDir scratch_;
    zelk::RuleCache cache_;
};

// One row of the table: a call, the rules expected to select it, and the verdict for each of the
// three callers.
struct Case {
    const char* what;
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    // nullptr means the Properties call carried no interface argument, and "" means it named none
    // (the GetAll case); the table expects both of these to reach the service's rule.
    const char* property_interface;
    // Empty means the call has no recipient names at all, as in the row for a service started for
    // the call.
    std::vector<const char*> names;  // the recipient's names
    std::vector<std::string> selected;
    // Allowed for reader, writer, stranger.
    bool reader, writer, stranger;
};

// A row is allowed for all three callers exactly when it selects no rule; otherwise stranger is
// always denied and writer always allowed, and reader is allowed only for property reads of svc or
// pat.
TEST_F(CallJudgeTest, SelectsAndDecidesEachCall) {
    // clang-format off
    const std::vector<Case> cases = {
        {"a method of the service's interface",
         "org.zelk.Test", "/", "org.zelk.Test", "Write", nullptr, {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"another interface of the service is not covered",
         "org.zelk.Test", "/", "org.other.I", "Write", nullptr, {":1.5", "org.zelk.Test"}, {}, true, true, true},
        {"no interface header: covered, and a write",
         "org.zelk.Test", "/", nullptr, "Write", nullptr, {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"no interface header, to the unique name",
         ":1.5", "/", nullptr, "Write", nullptr, {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"no interface header, under an interface pattern",
         "org.zelk.Pattern", "/", nullptr, "Anything", nullptr, {":1.6", "org.zelk.Pattern"}, {"pat"}, false, true, false},
        {"a name the recipient is queued for or owned earlier",
         ":1.7", "/", "org.zelk.Test", "Write", nullptr, {":1.7", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"a unique name of an unrelated connection",
         ":1.8", "/", "org.zelk.Test", "Write", nullptr, {":1.8"}, {}, true, true, true},
        {"Properties Get of the service's interface reads",
         "org.zelk.Test", "/", kProps, "Get", "org.zelk.Test", {":1.5", "org.zelk.Test"}, {"svc"}, true, true, false},
        {"Properties Set of the service's interface writes",
         "org.zelk.Test", "/", kProps, "Set", "org.zelk.Test", {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"Properties GetAll naming no interface reaches every one",
         "org.zelk.Test", "/", kProps, "GetAll", "", {":1.5", "org.zelk.Test"}, {"svc"}, true, true, false},
        {"Properties Set without its argument is judged",
         "org.zelk.Test", "/", kProps, "Set", nullptr, {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"Properties of an interface no rule names are the service's",
         "org.zelk.Test", "/", kProps, "Get", "org.other.I", {":1.5", "org.zelk.Test"}, {}, true, true, true},
        {"Properties Set without an interface header",
         "org.zelk.Test", "/", nullptr, "Set", "org.zelk.Test", {":1.5", "org.zelk.Test"}, {"svc"}, false, true, false},
        {"an interface pattern covers its properties",
         "org.zelk.Pattern", "/", kProps, "Get", "org.zelk.Pat.Colors", {":1.6", "org.zelk.Pattern"}, {"pat"}, true, true, false},
        {"a destination pattern through a recipient's name",
         ":1.6", "/", "org.zelk.Pat.X", "Do", nullptr, {":1.6", "org.zelk.Pattern"}, {"pat"}, false, true, false},
        {"a member the list names",
         "org.zelk.Members", "/", "org.zelk.M", "Write", nullptr, {":1.9", "org.zelk.Members"}, {"members"}, false, true, false},
        {"a member the list does not name",
         "org.zelk.Members", "/", "org.zelk.M", "Read", nullptr, {":1.9", "org.zelk.Members"}, {}, true, true, true},
        {"members are compared literally",
         "org.zelk.Members", "/", "org.zelk.M", "SetColor", nullptr, {":1.9", "org.zelk.Members"}, {}, true, true, true},
        {"a member of a long list",
         "org.zelk.Many", "/", "org.zelk.M", "M4", nullptr, {":1.10", "org.zelk.Many"}, {"many"}, false, true, false},
        {"a member not in a long list",
         "org.zelk.Many", "/", "org.zelk.M", "M10", nullptr, {":1.10", "org.zelk.Many"}, {}, true, true, true},
        {"a call without a member meets no member list",
         "org.zelk.Many", "/", "org.zelk.M", nullptr, nullptr, {":1.10", "org.zelk.Many"}, {}, true, true, true},
        {"a path rule of any destination",
         "org.other.Free", "/org/zelk/Guarded", "org.x", "Do", nullptr, {":1.11", "org.other.Free"}, {"path"}, false, true, false},
        {"a path pattern admits the paths it matches",
         "org.other.Free", "/org/zelk/Tree/Leaf", "org.x", "Do", nullptr, {":1.11", "org.other.Free"}, {"tree"}, false, true, false},
        {"a path pattern leaves other paths",
         "org.other.Free", "/org/zelk/Treetop", "org.x", "Do", nullptr, {":1.11", "org.other.Free"}, {}, true, true, true},
        {"a call without a path meets no path key",
         "org.other.Free", nullptr, "org.x", "Do", nullptr, {":1.11", "org.other.Free"}, {}, true, true, true},
        {"a call without a destination meets only rules without a destination key",
         nullptr, "/org/zelk/Guarded", "org.zelk.Test", "Write", nullptr, {}, {"path"}, false, true, false},
        {"the service started for the call: its destination alone",
         "org.zelk.Test", "/", "org.zelk.Test", "Write", nullptr, {}, {"svc"}, false, true, false},
        {"two rules select: the stricter decides",
         "org.zelk.Test", "/org/zelk/Guarded", "org.zelk.Test", "Read", nullptr, {":1.5", "org.zelk.Test"}, {"path", "svc"}, false, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The row's description tags every failure inside this iteration, so a failing row can be
        // found in the output.
        SCOPED_TRACE(c.what);
        ZelkAcCall call = {};
        call.destination = c.destination;
        call.path = c.path;
        call.interface = c.interface;
        call.member = c.member;
        call.property_interface = c.property_interface;
        // An empty name list is passed as a null pointer with count 0, not as the data() of an
        // empty vector, so the call never carries a dangling non-null pointer.
        call.recipient_names = c.names.empty() ? nullptr : c.names.data();
        call.n_recipient_names = c.names.size();
        EXPECT_EQ(Selected(call), c.selected);
        const struct {
            const char* exe;
            bool allowed;
        } callers[] = {{kReader, c.reader}, {kWriter, c.writer}, {kStranger, c.stranger}};
        for (const auto& caller : callers) {
            // An empty application id is passed for every caller; the caller is told apart only by
            // its executable path.
            ZelkAcVerdict verdict = zelk::JudgeCall(cache_, call, "", caller.exe);
            EXPECT_EQ(verdict.allowed == 1, caller.allowed) << caller.exe;
            // The selected count is reported whether the caller is allowed or denied, and it must
            // equal the number of rules the row lists.
            EXPECT_EQ(verdict.selected, c.selected.size());
            // A reason and a rule name are both set exactly when the call is denied. Freeing the
            // reason right after keeps each verdict's allocation from leaking across the loop.
            EXPECT_EQ(verdict.reason != nullptr, !caller.allowed) << caller.exe;
            EXPECT_EQ(verdict.rule != nullptr, !caller.allowed) << caller.exe;
            std::free(verdict.reason);
        }
    }
}

TEST_F(CallJudgeTest, DenialNamesTheRuleAndTheCaller) {
    const char* names[] = {":1.5", "org.zelk.Test"};
    // Positional order is destination, path, interface, member, property_interface,
    // recipient_names, n_recipient_names, the same fields that are set one by one in the table
    // loop.
    ZelkAcCall call = {"org.zelk.Test", "/", "org.zelk.Test", "Write", nullptr, names, 2};
    ZelkAcVerdict verdict = zelk::JudgeCall(cache_, call, "org.example.App", kReader);
    ASSERT_EQ(verdict.allowed, 0);
    EXPECT_STREQ(verdict.rule, "svc");
    // The reason lists the caller's exe and application id, then the permission the call needs
    // (readwrite for the method Write) against the reader's grant on svc (read).
    EXPECT_STREQ(verdict.reason,
                 "caller exe=/usr/bin/reader, quorvaneApplicationId = org.example.App, "
                 "request_perm=readwrite, caller_perm=read");
    std::free(verdict.reason);
}

// The index must find exactly what asking every rule finds, for calls made
// of the configured names, near misses and unique names.
TEST_F(CallJudgeTest, IndexFindsWhatAWalkOverAllRulesFinds) {
    // Besides the configured names, the pool holds near misses that share a prefix with them
    // ("org.zelk.Tes", "org.zelk.Pat"), a unique name, an empty string and a null, so the index is
    // tested on both edges of every match.
    const std::vector<const char*> names = {
        nullptr,         "org.zelk.Test", "org.zelk.Pattern", "org.zelk.Pat", "org.zelk.Members",
        "org.zelk.Many", ":1.5",          "org.zelk.Tes",     "org.other",    ""};
    const std::vector<const char*> interfaces = {nullptr, "org.zelk.Test", "org.zelk.Pat.X", kProps,
                                                 "org.other.I"};
    const std::vector<const char*> members = {nullptr, "Write", "Get", "Set", "M4", "Read"};
    const std::vector<const char*> paths = {nullptr, "/", "/org/zelk/Guarded",
                                            "/org/zelk/Tree/Leaf"};
    // A fixed seed makes every run draw the same 3000 calls, so a failing index reproduces.
    std::mt19937 random(7);
    auto pick = [&random](const std::vector<const char*>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    for (int i = 0; i < 3000; ++i) {
        std::vector<const char*> recipient;
        // Recipient lists of 0 to 3 names are drawn from the same pool, so they may repeat a name
        // or hold nulls.
        const size_t count = std::uniform_int_distribution<size_t>(0, 3)(random);
        for (size_t n = 0; n < count; ++n) recipient.push_back(pick(names));
        // The interface pool is used for both the interface header and the Properties interface
        // argument, which mixes Properties calls with unrelated interfaces.
        ZelkAcCall call = {pick(names),      pick(paths),
                           pick(interfaces), pick(members),
                           pick(interfaces), recipient.empty() ? nullptr : recipient.data(),
                           recipient.size()};
        std::vector<uint32_t> walked;
        // This is the reference answer: every rule is asked in index order, so walked is
        // ascending. Vector equality then also requires SelectRules to return the same indices in
        // that order, with no duplicates.
        for (uint32_t r = 0; r < cache_.rule_count(); ++r) {
            if (zelk::RuleSelectsCall(cache_, cache_.rules[r], call)) walked.push_back(r);
        }
        std::vector<uint32_t> indexed;
        zelk::SelectRules(cache_, call, indexed);
        // ASSERT stops at the first mismatch, and the printed index identifies the call within the
        // seeded sequence.
        ASSERT_EQ(indexed, walked) << "call " << i;
    }
}

}  // namespace
