// SPDX-License-Identifier: LGPL-2.1-or-later
// attrs.dbus_read_members in the decision: a layered tree where the /etc
// level shortens one service's list and empties another's, and a table of
// calls decided by the hosts' judge and by the broker's check alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ac/auth_decision.h"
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

// Every entity, and the cache built from them, is on the session bus.
constexpr char kBus[] = "session";
// Properties is the interface whose Get reads whether or not a service has dbus_read_members.
constexpr char kProps[] = "org.freedesktop.DBus.Properties";
const char* const kReader = "/usr/bin/reader";
const char* const kWriter = "/usr/bin/writer";

// Destination and interface are both the bus name, so a call on the service's own interface
// matches its rule; the Case table relies on this.
nlohmann::json Service(const std::string& name, const std::string& bus_name) {
    return DBusEntity(name, kBus, {{"dbus_destination", bus_name}, {"dbus_interface", bus_name}});
}

// Any JSON value is stored, arrays or not, which AListOfAnotherTypeRefusesTheFile uses to write
// wrongly typed lists.
nlohmann::json WithReadMembers(nlohmann::json entity, const nlohmann::json& members) {
    entity["attrs"]["dbus_read_members"] = members;
    return entity;
}

class ReadMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The package level lives under usr/share and the administrator's override under etc; an
        // /etc list replaces the package list rather than adding to it, which is why ListFonts
        // stops being a read member.
        const std::string base = scratch_.At("usr/share/qel/zelk/");
        const std::string etc = scratch_.At("etc/qel/zelk/");
        WriteEntity(base, WithReadMembers(Service("wall", "org.zelk.Wall"),
                                          {"GetWallpaper", "ListFonts", "GetTheme"}));
        // The administrator takes ListFonts out: the whole list again.
        WriteEntity(
            etc, WithReadMembers(Service("wall", "org.zelk.Wall"), {"GetTheme", "GetWallpaper"}));
        // ... and the last member of another service: an empty list.
        WriteEntity(base, WithReadMembers(Service("quiet", "org.zelk.Quiet"), {"Peek"}));
        // An empty array is not the same as a missing key: Peek is no longer a read member of
        // quiet.
        WriteEntity(etc,
                    WithReadMembers(Service("quiet", "org.zelk.Quiet"), nlohmann::json::array()));
        // An override without the key leaves the package's list.
        WriteEntity(base, WithReadMembers(Service("kept", "org.zelk.Kept"), {"Peek"}));
        // Without the key, kept keeps the package's Peek.
        WriteEntity(etc, Service("kept", "org.zelk.Kept"));
        // plain has no dbus_read_members at all.
        WriteEntity(base, Service("plain", "org.zelk.Plain"));
        for (const char* name : {"wall", "quiet", "kept", "plain"}) {
            WriteMode(base, name, "whitelist");
        }
        WriteEntity(base, SubjectEntity("reader", "exe", {{"exes", {kReader}}}));
        WriteEntity(base, SubjectEntity("writer", "exe", {{"exes", {kWriter}}}));
        // reader holds only read, on all four services; writer holds readwrite, on wall alone.
        WritePolicy(base, PolicyDocument({PolicyEntry("reader", {{"wall", {"read"}},
                                                                 {"quiet", {"read"}},
                                                                 {"kept", {"read"}},
                                                                 {"plain", {"read"}}})}));
        WritePolicy(base, PolicyDocument({PolicyEntry("writer", {{"wall", {"readwrite"}}})}));
        // Building from the scratch directory instead of the fixed roots lets the test lay out
        // both levels itself.
        cache_ =
            zelk::BuildRuleCache(zelk::ConfigRoots::UnderDirectory(scratch_.path()), kBus, nullptr);
        // Four services give four rules; subjects and policies add none, and no file may be
        // refused.
        ASSERT_EQ(cache_.rule_count(), 4u);
        ASSERT_TRUE(cache_.refused_files.empty());
    }

    zelk::testing::ScratchDir scratch_;
    zelk::RuleCache cache_;
};

struct Case {
    const char* what;
    const char* service;  // destination and interface of the service
    const char* interface;
    const char* member;
    const char* exe;
    bool allowed;
};

// Every case is decided twice, by JudgeCall and by DecideCheckAuth, and both must agree with
// allowed.
TEST_F(ReadMembersTest, ReadMembersRequestOnlyRead) {
    // clang-format off
    const std::vector<Case> cases = {
        {"a read member under a read grant", "org.zelk.Wall", "org.zelk.Wall", "GetWallpaper", kReader, true},
        {"another member under a read grant", "org.zelk.Wall", "org.zelk.Wall", "SetWallpaper", kReader, false},
        {"a member the administrator took out", "org.zelk.Wall", "org.zelk.Wall", "ListFonts", kReader, false},
        {"a write grant covers every member", "org.zelk.Wall", "org.zelk.Wall", "SetWallpaper", kWriter, true},
        {"Properties Get still reads", "org.zelk.Wall", kProps, "Get", kReader, true},
        {"Properties Set still writes", "org.zelk.Wall", kProps, "Set", kReader, false},
        {"a call without an interface header writes", "org.zelk.Wall", nullptr, "GetWallpaper", kReader, false},
        {"an emptied list leaves no read member", "org.zelk.Quiet", "org.zelk.Quiet", "Peek", kReader, false},
        {"an override without the key keeps the list", "org.zelk.Kept", "org.zelk.Kept", "Peek", kReader, true},
        {"without the attribute, as before", "org.zelk.Plain", "org.zelk.Plain", "GetWallpaper", kReader, false},
        {"without the attribute, Properties Get reads", "org.zelk.Plain", kProps, "Get", kReader, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sender's unique name ":1.5" plus the service's own name; the 2 in the call is this
        // count.
        const char* names[] = {":1.5", c.service};
        ZelkAcCall call = {c.service, "/", c.interface, c.member, c.service, names, 2};
        ZelkAcVerdict verdict = zelk::JudgeCall(cache_, call, "", c.exe);
        // The services are different, yet every case expects the same value, so selected counts
        // the matching rules and is not a rule index.
        EXPECT_EQ(verdict.selected, 1u);
        EXPECT_EQ(verdict.allowed == 1, c.allowed);
        // The reason string is heap-allocated, and the caller releases it with free.
        std::free(verdict.reason);

        // The broker's check decides the same through its rule index.
        std::vector<uint32_t> rules;
        zelk::SelectRules(cache_, call, rules);
        ASSERT_EQ(rules.size(), 1u);
        ZelkAcDBusMessage message = {};
        // Four rules fit easily in the 16-bit rule_index.
        message.rule_index = static_cast<uint16_t>(rules[0]);
        message.path = "/";
        message.interface = c.interface;
        message.member = c.member;
        message.destination = c.service;
        // request_interface is the field the read or read-and-write classification looks at; a
        // null interface makes the call a write.
        message.request_interface = c.interface;
        const std::string exe = c.exe;
        const zelk::AuthDecision decision =
            zelk::DecideCheckAuth(cache_, message, [&exe](int, std::string& ret_exe, std::string&) {
                ret_exe = exe;
                return 0;
            });
        EXPECT_EQ(decision.allowed, c.allowed);
    }
}

TEST(ReadMembersLoading, AListOfAnotherTypeRefusesTheFile) {
    zelk::testing::ScratchDir scratch;
    const std::string base = scratch.At("usr/share/qel/zelk/");
    // A plain string instead of an array refuses the file.
    WriteEntity(base, WithReadMembers(Service("wall", "org.zelk.Wall"), "GetWallpaper"));
    // An array holding a number refuses its file too, so neither service yields a rule.
    WriteEntity(base, WithReadMembers(Service("fonts", "org.zelk.Fonts"), {"ListFonts", 1}));
    const zelk::RuleCache cache =
        zelk::BuildRuleCache(zelk::ConfigRoots::UnderDirectory(scratch.path()), kBus, nullptr);
    EXPECT_EQ(cache.rule_count(), 0u);
    ASSERT_EQ(cache.refused_files.size(), 2u);
    // The refusal reason names the offending key.
    EXPECT_NE(cache.refused_files[0].reason.find("attrs.dbus_read_members"), std::string::npos)
        << cache.refused_files[0].reason;
}

}  // namespace
