// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac rules: the rule indices of one bus and the texts the broker gets.
#include <gtest/gtest.h>

#include <string>

#include "zelk_ac_runner.h"

namespace {

using zelk::testing::ConfigTree;
using zelk::testing::RunZelkAc;

// Builds a dbus object entity whose attrs begin with dbus_type. attrs is pasted in raw, so it must
// be one or more JSON members with no braces and no trailing comma. For example, Service("a.svc",
// "system", R"("dbus_destination": "org.zelk.A")") gives attrs {"dbus_type": "system",
// "dbus_destination": "org.zelk.A"}.
std::string Service(const std::string& name, const std::string& bus, const std::string& attrs) {
    return R"({"name": ")" + name + R"(", "type": "object", "subtype": "dbus",
      "attrs": {"dbus_type": ")" +
           bus + R"(", )" + attrs + "}}";
}

class RulesTest : public ::testing::Test {
protected:
    // b is written before a, so the rule order expected below must come from the names and not
    // from the write order. Three objects are on the system bus and s.svc is on the session bus.
    // tool subscribes to b.svc through its read policy, and only b.svc has a mode file.
    void SetUp() override {
        // b.svc pairs a fixed destination and path with a wildcard interface and two members. The
        // test expects one text for each member, plus an interface pattern.
        tree_.Write("usr/share", "entity.d/b.object",
                    Service("b.svc", "system",
                            R"("dbus_destination": "org.zelk.B", "dbus_path": "/org/zelk/B",
                               "dbus_interface": "org.zelk.*", "dbus_members": ["Open", "Close"])"));
        tree_.Write("usr/share", "entity.d/a.object",
                    Service("a.svc", "system", R"("dbus_destination": "org.zelk.A")"));
        // c.svc has no destination and no members, only a wildcard path.
        tree_.Write("usr/share", "entity.d/c.object",
                    Service("c.svc", "system", R"("dbus_path": "/c/*")"));
        tree_.Write("usr/share", "entity.d/s.object",
                    Service("s.svc", "session", R"("dbus_destination": "org.zelk.S")"));
        tree_.Write("usr/share", "entity.d/tool.subject",
                    R"({"name": "tool", "type": "subject", "subtype": "exe"})");
        tree_.Write("usr/share", "policy.d/tool.policy",
                    R"({"policies": [{"subject": {"name": "tool"},
            "objects": [{"object": "b.svc", "operations": ["read"]}]}]})");
        tree_.Write("usr/share", "mode.d/b.mode", R"({"object": "b.svc", "mode": "whitelist"})");
    }
    ConfigTree tree_;
};

// a.svc, b.svc and c.svc get indices 0, 1 and 2, and s.svc belongs to the other bus, so the count
// is 3. Objects without a mode file are expected to show blacklist.
TEST_F(RulesTest, RulesOfTheBusInNameOrderWithTheirTexts) {
    const auto run = RunZelkAc({"rules", "--root", tree_.root(), "--bus", "system", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json listing = run.Json();
    EXPECT_EQ(listing["rule_count"], 3);
    const nlohmann::json& rules = listing["rules"];
    ASSERT_EQ(rules.size(), 3u);

    EXPECT_EQ(rules[0]["entity"], "a.svc");
    EXPECT_EQ(rules[0]["mode"], "blacklist");
    EXPECT_EQ(rules[0]["texts"],
              nlohmann::json::array({"type=method_call,destination=org.zelk.A,eavesdrop=true"}));

    EXPECT_EQ(rules[1]["entity"], "b.svc");
    EXPECT_EQ(rules[1]["mode"], "whitelist");
    // The second literal is split only for line width; joined, it reads path=/org/zelk/B like the
    // first.
    EXPECT_EQ(
        rules[1]["texts"],
        nlohmann::json::array(
            {"type=method_call,destination=org.zelk.B,path=/org/zelk/B,eavesdrop=true,member=Open",
             "type=method_call,destination=org.zelk.B,path=/org/zelk/"
             "B,eavesdrop=true,member=Close"}));
    EXPECT_EQ(rules[1]["patterns"]["interface"]["value"], "org.zelk.*");
    EXPECT_EQ(rules[1]["subscribers"], nlohmann::json::array({"tool"}));

    // The pattern is left out of the text and checked per call.
    EXPECT_EQ(rules[2]["texts"], nlohmann::json::array({"type=method_call,eavesdrop=true"}));
    EXPECT_EQ(rules[2]["patterns"]["path"]["value"], "/c/*");
}

// The plain listing of the session bus has a header with the singular "rule", then each rule's
// index, texts and subscribers, with "(none)" when no policy names the object.
TEST_F(RulesTest, TextListingShowsIndicesTextsAndPatterns) {
    const auto run = RunZelkAc({"rules", "--root", tree_.root(), "--bus", "session"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "bus session: 1 rule\n"
              "rule 0 s.svc (mode blacklist)\n"
              "  type=method_call,destination=org.zelk.S,eavesdrop=true\n"
              "  subscribers: (none)\n");

    const auto system = RunZelkAc({"rules", "--root", tree_.root(), "--bus", "system"});
    // b.svc has index 1 in the text listing, as it does in the JSON listing, and its wildcard
    // interface shows as a per-call check instead of a text.
    EXPECT_NE(system.out.find("rule 1 b.svc (mode whitelist)\n"), std::string::npos) << system.out;
    EXPECT_NE(system.out.find("  checked per call: interface \"org.zelk.*\"\n"), std::string::npos);
    EXPECT_NE(system.out.find("  subscribers: tool\n"), std::string::npos);
}

// Without --bus the tool exits with status 2 and names the missing option on stderr.
TEST_F(RulesTest, BusIsRequired) {
    const auto run = RunZelkAc({"rules", "--root", tree_.root()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--bus"), std::string::npos) << run.err;
}

}  // namespace
