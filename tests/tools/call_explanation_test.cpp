// SPDX-License-Identifier: LGPL-2.1-or-later
// Which rules select a call, and under which name, as the enforcing broker
// picks them: exact destination keys by the recipient's names, rules
// without one under the addressed name (and, for a call to a unique name,
// under every well-known name of the recipient); Properties calls under
// their property's interface.
#include "call_explanation.h"

#include <gtest/gtest.h>

#include "ac/rule_cache.h"
#include "config/config_roots.h"
#include "support/config_tree_writer.h"
#include "support/scratch_dir.h"

namespace zelk::tool {
namespace {

using zelk::testing::DBusEntity;

class SelectingRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ConfigRoots roots = ConfigRoots::UnderDirectory(scratch_.path());
        // Rules in name order: 0 a-exact (org.zelk.A), 1 b-exact
        // (org.zelk.B), 2 pattern (org.zelk.*), 3 settings (interface key).
        zelk::testing::WriteEntity(
            roots.usr_share,
            DBusEntity("a-exact", "session", {{"dbus_destination", "org.zelk.A"}}));
        zelk::testing::WriteEntity(
            roots.usr_share,
            DBusEntity("b-exact", "session", {{"dbus_destination", "org.zelk.B"}}));
        zelk::testing::WriteEntity(
            roots.usr_share,
            DBusEntity("pattern", "session", {{"dbus_destination", "org.zelk.*"}}));
        zelk::testing::WriteEntity(roots.usr_share, DBusEntity("settings", "session",
                                                               {{"dbus_destination", "org.zelk.S"},
                                                                {"dbus_interface", "org.zelk.S"}}));
        cache_ = BuildRuleCache(roots, "session");
        ASSERT_EQ(cache_.rule_count(), 4u);
    }

    // "rule@name" for each selection, in order.
    std::vector<std::string> Selected(const CallDescription& call,
                                      const std::vector<std::string>& owned) {
        std::vector<std::string> result;
        for (const RuleSelection& s : SelectingRules(cache_, call, owned)) {
            result.push_back(std::to_string(s.rule) + "@" + s.destination.value_or("(none)"));
        }
        return result;
    }

    zelk::testing::ScratchDir scratch_;
    RuleCache cache_;
};

TEST_F(SelectingRulesTest, DestinationsAsTheBusMatchesThem) {
    struct Case {
        const char* name;
        std::string destination;
        std::vector<std::string> owned;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"well-known name", "org.zelk.A", {"org.zelk.A"}, {"0@org.zelk.A", "2@org.zelk.A"}},
        {"another name of the same owner",
         "org.zelk.A",
         {"org.zelk.A", "org.zelk.B"},
         {"0@org.zelk.A", "1@org.zelk.B", "2@org.zelk.A"}},
        {"unique name of the owner",
         ":1.7",
         {"org.zelk.A"},
         {"0@org.zelk.A", "2@org.zelk.A", "2@:1.7"}},
        {"unique name owning nothing", ":1.8", {}, {"2@:1.8"}},
        {"name outside every rule", "org.other.X", {"org.other.X"}, {"2@org.other.X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallDescription call;
        call.destination = c.destination;
        call.path = "/";
        call.interface = "org.zelk.Iface";
        call.member = "Do";
        EXPECT_EQ(Selected(call, c.owned), c.expected);
    }
}

TEST_F(SelectingRulesTest, PropertiesCallsAreSeenUnderTheirPropertysInterface) {
    CallDescription call;
    call.destination = "org.zelk.S";
    call.path = "/";
    call.interface = std::string(kPropertiesInterface);
    call.member = "Set";
    call.property_interface = "org.zelk.S";
    EXPECT_EQ(Selected(call, {"org.zelk.S"}),
              (std::vector<std::string>{"2@org.zelk.S", "3@org.zelk.S"}));
    call.property_interface = "org.zelk.Other";
    EXPECT_EQ(Selected(call, {"org.zelk.S"}), (std::vector<std::string>{"2@org.zelk.S"}));
}

}  // namespace
}  // namespace zelk::tool
