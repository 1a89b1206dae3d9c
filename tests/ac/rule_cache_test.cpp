// SPDX-License-Identifier: LGPL-2.1-or-later
// The rule cache built from configuration trees under a scratch directory,
// made active as the broker's init would, and the match rules it hands the
// broker.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ac/match_rule.h"
#include "ac/rule_cache.h"
#include "support/config_tree_writer.h"
#include "support/log_capture.h"
#include "support/printable_text.h"
#include "support/scratch_dir.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"

namespace {

using nlohmann::json;
using zelk::testing::DBusEntity;
using zelk::testing::PolicyDocument;
using zelk::testing::PolicyEntry;
using zelk::testing::SubjectEntity;
using zelk::testing::WriteEntity;
using zelk::testing::WriteMode;
using zelk::testing::WritePolicy;

// The cache that InitRuleCache last made active and that the exported C functions read.
const zelk::RuleCache& Cache() { return zelk::ActiveRuleCache(); }

// Rule names in cache order, which is the order of the exported rule indices.
std::vector<std::string> RuleNames() {
    std::vector<std::string> names;
    for (const zelk::Rule& rule : Cache().rules) names.push_back(rule.name);
    return names;
}

// A null pointer from the C API becomes nullopt, so "no text" stays apart from an empty text.
std::optional<std::string> RuleText(uint16_t rule, uint16_t member) {
    const char* text = ZelkAcDbusGetRule(rule, member);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

class RuleCacheTest : public ::testing::Test {
protected:
    // The active cache outlives each test, so an empty one is installed to keep rules from
    // reaching the next test.
    void TearDown() override { zelk::InstallRuleCache(zelk::RuleCache()); }

    // Builds the cache for bus from the tree and makes it active, as
    // ZelkAcDbusInitCache does from the fixed roots.
    bool Init(const char* bus) { return zelk::InitRuleCache(roots_, bus); }

    zelk::testing::ScratchDir dir_;
    // dir_ is declared first, so it exists before roots_ is built from its path, and the three
    // references below bind to roots_ after it is built.
    const zelk::ConfigRoots roots_ = zelk::ConfigRoots::UnderDirectory(dir_.path());
    const std::string& usr_share_ = roots_.usr_share;
    const std::string& etc_ = roots_.etc;
    const std::string& var_lib_ = roots_.var_lib;
};

TEST_F(RuleCacheTest, ExportsTheExactValuesOfEachRuleAndMember) {
    // The interface is a pattern, so the expected text leaves it out while keeping destination and
    // path. Each member gets its own text.
    WriteEntity(usr_share_, DBusEntity("a.example", "system",
                                       {{"dbus_destination", "org.example.Svc"},
                                        {"dbus_path", "/org/example/Svc"},
                                        {"dbus_interface", "org.example.*"},
                                        {"dbus_members", {"Open", "Close"}}}));
    // An explicit "false" eavesdrop shows up as eavesdrop=false; the path pattern is left out of
    // the text.
    WriteEntity(usr_share_, DBusEntity("b.example", "system",
                                       {{"dbus_path", "/org/*"},
                                        {"dbus_interface", "org.example.Iface"},
                                        {"dbus_eavesdrop", "false"},
                                        {"dbus_members", {"A", "B", "C"}}}));
    // Sender, path namespace and args never appear in the expected text. The destination's comma
    // and quotes are written as they stand.
    WriteEntity(usr_share_, DBusEntity("c.example", "system",
                                       {{"dbus_destination", "org.x,y=\"z\""},
                                        {"dbus_sender", "org.sender"},
                                        {"dbus_path_namespace", "/org"},
                                        {"dbus_args", {"arg0=x"}}}));
    // A member pattern such as "Get*" is still written into the text as it stands.
    WriteEntity(usr_share_,
                DBusEntity("d.example", "system",
                           {{"dbus_interface", "org.example.Star"}, {"dbus_members", {"Get*"}}}));
    // An empty msg_type and an empty eavesdrop make this entity invalid, so it yields no rule and
    // the rules stay indexed 0 to 3.
    WriteEntity(
        usr_share_,
        DBusEntity("e.example", "system",
                   {{"dbus_msg_type", ""}, {"dbus_eavesdrop", ""}, {"dbus_interface", "org.*"}}),
        "e.object");
    ASSERT_TRUE(Init("system"));
    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 4u) << "e.example is invalid (empty eavesdrop)";

    // A member index past a rule's last member gives no text. A rule without members has one text,
    // at member 0 only. Rule 4 and 65535 lie past the last rule.
    const struct {
        uint16_t rule;
        uint16_t member;
        std::optional<std::string> text;
    } cases[] = {
        {0, 0,
         "type=method_call,destination=org.example.Svc,path=/org/example/Svc,eavesdrop=true,"
         "member=Open"},
        {0, 1,
         "type=method_call,destination=org.example.Svc,path=/org/example/Svc,eavesdrop=true,"
         "member=Close"},
        {0, 2, std::nullopt},
        {1, 0, "type=method_call,interface=org.example.Iface,eavesdrop=false,member=A"},
        {1, 2, "type=method_call,interface=org.example.Iface,eavesdrop=false,member=C"},
        {1, 3, std::nullopt},
        {2, 0, "type=method_call,destination=org.x,y=\"z\",eavesdrop=true"},
        {2, 1, std::nullopt},
        {3, 0, "type=method_call,interface=org.example.Star,eavesdrop=true,member=Get*"},
        {4, 0, std::nullopt},
        {65535, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " member " << c.member);
        EXPECT_EQ(RuleText(c.rule, c.member), c.text);
    }
    // Rule 2 has no members and reports 0, although member 0 still has a text.
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(0), 2u);
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(1), 3u);
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(2), 0u);
    // For a rule index past the last rule, the member count reported is 65535.
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(4), 65535u);
}

// A rule whose only value is a path pattern still gets a text, because type and eavesdrop always
// give words.
TEST_F(RuleCacheTest, RuleWithOnlyPatternsAndNoMembersHasNoText) {
    json entity = DBusEntity("p.example", "system", {{"dbus_path", "/a/*"}});
    entity["attrs"]["dbus_msg_type"] = "method_call";
    WriteEntity(etc_, entity);
    Init("system");
    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 1u);
    EXPECT_EQ(RuleText(0, 0), "type=method_call,eavesdrop=true");

    // Without the two words that always have a value, nothing is left.
    zelk::RuleCache cache = zelk::BuildRuleCache(roots_, "system");
    cache.rules[0].attrs.dbus_msg_type.clear();
    cache.rules[0].attrs.dbus_eavesdrop.clear();
    std::string text = "stale";
    // With no words left, the builder returns false and also empties the output, which held
    // "stale" before.
    EXPECT_FALSE(zelk::BuildMatchRuleText(cache, 0, 0, text));
    EXPECT_EQ(text, "");
}

// Rules are the entities whose bus equals the requested one, sorted by name whatever level they
// come from.
TEST_F(RuleCacheTest, SelectsTheBusEntitiesInNameOrderWhateverTheirLevel) {
    WriteEntity(var_lib_, DBusEntity("b.service", "system", {{"dbus_path", "/b"}}));
    WriteEntity(usr_share_, DBusEntity("a.service", "system", {{"dbus_path", "/a"}}));
    WriteEntity(etc_, DBusEntity("c.service", "session", {{"dbus_path", "/c"}}));
    json subject_on_bus = DBusEntity("d.service", "system", {{"dbus_path", "/d"}});
    // The entity keeps its bus, so it still becomes a rule (d.service below); the subject-type
    // e.tool has no bus and does not.
    subject_on_bus["type"] = "subject";  // the type is not looked at
    WriteEntity(etc_, subject_on_bus);
    WriteEntity(etc_, SubjectEntity("e.tool", "exe", {{"exes", {"/usr/bin/e"}}}));
    // "System" differs from "system" only in case, and the buses are told apart, so Z.service is a
    // rule only under "System".
    WriteEntity(usr_share_, DBusEntity("Z.service", "System", {{"dbus_path", "/z"}}));
    // A higher level moves x.service to the other bus.
    WriteEntity(usr_share_, DBusEntity("x.service", "system", {{"dbus_path", "/x"}}));
    // The etc record replaces the usr/share one, so x.service appears under session and not under
    // system.
    WriteEntity(etc_, DBusEntity("x.service", "session", {{"dbus_path", "/x"}}));

    Init("system");
    EXPECT_EQ(RuleNames(), (std::vector<std::string>{"a.service", "b.service", "d.service"}));
    Init("session");
    EXPECT_EQ(RuleNames(), (std::vector<std::string>{"c.service", "x.service"}));
    Init("System");
    EXPECT_EQ(RuleNames(), (std::vector<std::string>{"Z.service"}));
    // An empty bus name matches no entity, so the cache has no rules; the return value is not
    // checked.
    Init("");
    EXPECT_EQ(ZelkAcDbusGetRuleSize(), 0u);
}

// A whitelist rule grants kDeny by default; a rule without a mode gets kModeBlacklist and grants
// kReadWrite.
TEST_F(RuleCacheTest, GivesEveryRuleItsModeOrABlacklist) {
    WriteEntity(usr_share_, DBusEntity("a.service", "system", {{"dbus_path", "/a"}}));
    WriteEntity(usr_share_, DBusEntity("b.service", "system", {{"dbus_path", "/b"}}));
    WriteMode(etc_, "a.service", "whitelist");
    // A mode for a name with no entity adds no rule, as the two names asserted below show.
    WriteMode(etc_, "no.such.rule", "whitelist");

    Init("system");
    ASSERT_EQ(RuleNames(), (std::vector<std::string>{"a.service", "b.service"}));
    EXPECT_EQ(Cache().rules[0].mode, "whitelist");
    EXPECT_EQ(Cache().rules[0].mode_grant, zelk::Permission::kDeny);
    EXPECT_EQ(Cache().rules[1].mode, kModeBlacklist);
    EXPECT_EQ(Cache().rules[1].mode_grant, zelk::Permission::kReadWrite);
}

// Subscribers come from every policy entry; policy objects only from the
// record filed under the subject's name (its first entry's subject).
TEST_F(RuleCacheTest, ResolvesSubscribersAndTheirPolicyObjects) {
    WriteEntity(usr_share_, DBusEntity("svc1", "system", {{"dbus_path", "/1"}}));
    WriteEntity(usr_share_, DBusEntity("svc2", "system", {{"dbus_path", "/2"}}));
    WriteEntity(usr_share_, DBusEntity("other.bus", "session", {{"dbus_path", "/o"}}));
    WriteEntity(usr_share_, SubjectEntity("file.thing", "file"));
    // A, B, C and D all get subject records; "ghost" gets only a policy.
    for (const char* subject : {"A", "B", "C", "D"}) {
        WriteEntity(etc_, SubjectEntity(subject, "exe", {{"exes", {"/usr/bin/x"}}}));
    }
    // A's record: its own entry, then one for B. Both entries' objects
    // belong to A; B only becomes a subscriber.
    WritePolicy(etc_, PolicyDocument({PolicyEntry("A", {{"svc1", {"read"}},
                                                        {"svc1", {"readwrite"}},
                                                        {"other.bus", {"read"}},
                                                        {"file.thing", {"read"}},
                                                        {"no.such.entity", {"read"}}}),
                                      PolicyEntry("B", {{"svc2", {"read"}}})}));
    // C names no D-Bus entity at all; "ghost" has no entity record.
    WritePolicy(etc_, PolicyDocument({PolicyEntry("C", {{"file.thing", {"read"}}})}));
    // "ghost" names a rule of this bus, yet it has no entity record and so is not made a
    // subscriber.
    WritePolicy(etc_, PolicyDocument({PolicyEntry("ghost", {{"svc1", {"read"}}})}));
    // D holds objects only on the other bus: a subscriber with a policy,
    // but on no rule of this bus.
    WritePolicy(var_lib_, PolicyDocument({PolicyEntry("D", {{"other.bus", {"deny"}}})}));

    Init("system");
    const zelk::RuleCache& cache = Cache();
    std::vector<std::string> subscribers;
    for (const zelk::Subscriber& subscriber : cache.subscribers) {
        subscribers.push_back(subscriber.name);
    }
    // C is missing because its only object is a file entity, and ghost because it has no entity
    // record.
    EXPECT_EQ(subscribers, (std::vector<std::string>{"A", "B", "D"}));

    const zelk::Subscriber* a = cache.FindSubscriber("A");
    ASSERT_NE(a, nullptr);
    std::vector<std::string> objects;
    for (const zelk::SubscriberObject& object : a->objects) {
        objects.push_back(object.object + ":" + object.operation);
    }
    // A's entries come in document order with the repeat of svc1 kept. other.bus stays although it
    // is on the other bus, while file.thing and the unknown entity are dropped.
    EXPECT_EQ(objects, (std::vector<std::string>{"svc1:read", "svc1:readwrite", "other.bus:read",
                                                 "svc2:read"}));
    // B's entry added svc2 to A's objects and left B as a subscriber with none of its own.
    EXPECT_TRUE(cache.FindSubscriber("B")->objects.empty());
    EXPECT_EQ(cache.FindSubscriber("D")->objects.size(), 1u);
    EXPECT_EQ(cache.FindSubscriber("C"), nullptr);

    ASSERT_EQ(RuleNames(), (std::vector<std::string>{"svc1", "svc2"}));
    // svc2 lists A, whose record holds it, not B, whose policy entry named it.
    EXPECT_EQ(cache.SubscriberNamesOf(0), (std::vector<std::string>{"A"}));
    EXPECT_EQ(cache.SubscriberNamesOf(1), (std::vector<std::string>{"A"}));
}

TEST_F(RuleCacheTest, SubscriberListsAreAscendingAndWithoutRepeats) {
    WriteEntity(usr_share_, DBusEntity("svc", "system", {{"dbus_path", "/s"}}));
    // Written in the order zeta, alpha, mid, each with two objects on the same rule.
    for (const char* subject : {"zeta", "alpha", "mid"}) {
        WriteEntity(usr_share_, SubjectEntity(subject, "exe"));
        WritePolicy(usr_share_,
                    PolicyDocument({PolicyEntry(subject, {{"svc", {"read"}}, {"svc", {"deny"}}})}));
    }
    Init("system");
    ASSERT_EQ(Cache().rule_count(), 1u);
    // The rule's list is sorted by name and holds each subject once, although each subject names
    // the rule twice.
    EXPECT_EQ(Cache().SubscriberNamesOf(0), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_EQ(Cache().FindSubscriber("mid")->objects.size(), 2u);
}

TEST_F(RuleCacheTest, RebuildingFromTheSameFilesGivesTheSameCache) {
    WriteEntity(usr_share_, DBusEntity("svc", "system", {{"dbus_path", "/s/*"}}));
    WriteEntity(usr_share_, SubjectEntity("tool", "exe", {{"exes", {"/usr/bin/tool"}}}));
    WritePolicy(etc_, PolicyDocument({PolicyEntry("tool", {{"svc", {"read"}}})}));
    WriteMode(var_lib_, "svc", "whitelist");

    Init("system");
    // A copy, since the next Init replaces the active cache it comes from.
    zelk::RuleCache first = Cache();
    // The session bus has none of these entities, so this build leaves no rules active in between.
    Init("session");
    EXPECT_EQ(ZelkAcDbusGetRuleSize(), 0u);
    Init("system");
    const zelk::RuleCache& second = Cache();
    EXPECT_EQ(first.rules, second.rules);
    EXPECT_EQ(first.subscribers, second.subscribers);
    ASSERT_EQ(second.patterns.size(), 1u);
    // Only the path pattern is stored; the policy and the mode add no patterns.
    EXPECT_EQ(second.patterns[0].value(), "/s/*");
    EXPECT_EQ(second.patterns[0].kind(), zelk::CompiledPattern::Kind::kPattern);
}

TEST_F(RuleCacheTest, AFailedBuildKeepsThePreviousCache) {
    WriteEntity(usr_share_, DBusEntity("svc", "system", {{"dbus_path", "/s"}}));
    Init("system");
    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 1u);

    // The builder throws after starting a build of its own, so ReplaceActiveRuleCache reports
    // false and installs nothing.
    EXPECT_FALSE(zelk::ReplaceActiveRuleCache([this]() -> zelk::RuleCache {
        zelk::RuleCache partial = zelk::BuildRuleCache(roots_, "system");
        partial.rules.clear();
        throw std::bad_alloc();
    }));
    EXPECT_EQ(RuleNames(), std::vector<std::string>{"svc"});

    // A null bus gives 0 and leaves the active cache as it was.
    EXPECT_EQ(ZelkAcDbusInitCache(nullptr), 0);
    EXPECT_EQ(RuleNames(), std::vector<std::string>{"svc"});
}

// Patterns are converted once per build: a value that does not convert
// prints the converter's messages once, however many rules share it.
TEST_F(RuleCacheTest, CompilesEachPatternOncePerBuild) {
    // Two rules share the value "{x}", which does not convert, while each prints the converter's
    // messages only once.
    WriteEntity(usr_share_, DBusEntity("a", "system", {{"dbus_path", "{x}"}}));
    WriteEntity(usr_share_, DBusEntity("b", "system", {{"dbus_path", "{x}"}}));
    WriteEntity(usr_share_,
                DBusEntity("c", "system", {{"dbus_path", "/c"}, {"dbus_interface", "org.*"}}));

    testing::internal::CaptureStdout();
    Init("system");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        printed,
        "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}\n"
        "convert_zelkregex_to_pcre: Unable to parse input line '{x}'\n");

    using Kind = zelk::CompiledPattern::Kind;
    const zelk::RuleCache& cache = Cache();
    ASSERT_EQ(cache.rule_count(), 3u);
    // Two patterns for three rules: the shared "{x}" and "org.*". The exact "/c" gets no stored
    // pattern.
    ASSERT_EQ(cache.patterns.size(), 2u);
    // Both rules point at the same stored pattern, which is how the messages came out once.
    EXPECT_EQ(cache.rules[0].patterns.path, cache.rules[1].patterns.path);
    EXPECT_EQ(cache.Pattern(cache.rules[0].patterns.path)->kind(), Kind::kNotConverting);
    // Exact values get no matcher.
    EXPECT_EQ(cache.rules[2].patterns.path, zelk::kNoPattern);
    EXPECT_EQ(cache.rules[0].patterns.interface, zelk::kNoPattern);
    const zelk::CompiledPattern* interface = cache.Pattern(cache.rules[2].patterns.interface);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->kind(), Kind::kPattern);
    EXPECT_TRUE(interface->matches("org.example"));
    EXPECT_FALSE(interface->matches("net.example"));
    // Tools see every field, the exact ones as exact matchers.
    const zelk::RuleMatchers matchers = cache.MatchersOf(2);
    EXPECT_EQ(matchers.path.kind(), Kind::kExact);
    EXPECT_EQ(matchers.path.value(), "/c");
    EXPECT_EQ(matchers.interface.kind(), Kind::kPattern);
}

// Tools hand the converter's messages to a sink of their own; nothing is
// printed then.
TEST_F(RuleCacheTest, ConverterMessagesGoToTheSinkGiven) {
    WriteEntity(usr_share_, DBusEntity("a", "system", {{"dbus_path", "{x}"}}));
    std::vector<std::string> messages;
    testing::internal::CaptureStdout();
    // Messages handed to the sink carry no trailing newline, unlike the ones printed to standard
    // output in the test above.
    ASSERT_TRUE(zelk::InitRuleCache(roots_, "system", [&messages](const std::string& message) {
        messages.push_back(message);
    }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(
        messages,
        (std::vector<std::string>{
            "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}",
            "convert_zelkregex_to_pcre: Unable to parse input line '{x}'"}));
    // A null sink drops them.
    testing::internal::CaptureStdout();
    zelk::RuleCache cache = zelk::BuildRuleCache(roots_, "system", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cache.rule_count(), 1u);
}

// More D-Bus entities than rule indices: the first 65535 in name order
// become rules, the rest are left out with one log line.
TEST_F(RuleCacheTest, RefusesEntitiesPastTheLastRuleIndex) {
    // 65600 entities against 65535 rule indices (0 to 65534) leave 65 out. Names are zero-padded
    // to five digits, so name order follows the numbers and the last rule kept is svc65534.
    constexpr int kEntities = 65600;
    for (int i = 0; i < kEntities; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "svc%05d", i);
        WriteEntity(usr_share_,
                    DBusEntity(name, "system",
                               {{"dbus_path", std::string("/") + name}, {"dbus_members", {"M"}}}));
    }
    zelk::testing::LogCapture log;
    Init("system");

    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 65535u);
    EXPECT_EQ(Cache().refused_entities, 65u);
    EXPECT_EQ(Cache().rules.back().name, "svc65534");
    std::vector<zelk::testing::LogLine> errors;
    for (const auto& line : log.lines()) {
        if (line.priority == LOG_ERR) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text,
              "ZelkAcDbusInitCache 65 D-Bus entities of bus system left out: at most 65535 rules!");
    // Every kept rule must export its one member with its own path, so no index was shifted while
    // entities were left out.
    for (uint32_t rule = 0; rule < 65535; ++rule) {
        ASSERT_EQ(ZelkAcDbusGetRuleMemberSize(static_cast<uint16_t>(rule)), 1u) << rule;
        const char* text = ZelkAcDbusGetRule(static_cast<uint16_t>(rule), 0);
        ASSERT_NE(text, nullptr) << rule;
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "type=method_call,path=/svc%05u,eavesdrop=true,member=M", rule);
        ASSERT_STREQ(text, expected);
    }
    // Index 65535 lies past the last rule: member size 65535 and no text, as for any rule index
    // beyond the cache.
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(65535), 65535u);
    EXPECT_EQ(ZelkAcDbusGetRule(65535, 0), nullptr);
}

// A member count that does not fit the 16-bit answer would leave members
// unannounced and so unguarded: such a rule guards every member instead.
TEST_F(RuleCacheTest, RuleWithTooManyMembersGuardsEveryMember) {
    std::vector<std::string> members;
    // 65535 members, one more than the 65534 a rule may announce.
    for (int i = 0; i < 65535; ++i) members.push_back("M" + std::to_string(i));
    WriteEntity(usr_share_,
                DBusEntity("big", "system", {{"dbus_path", "/big"}, {"dbus_members", members}}));
    zelk::testing::LogCapture log;
    Init("system");

    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 1u);
    // A member count of 0 and a text with no member word make the rule cover every member of /big.
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(0), 0u);
    EXPECT_EQ(RuleText(0, 0), "type=method_call,path=/big,eavesdrop=true");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              (zelk::testing::LogLine{LOG_ERR,
                                      "ZelkAcDbusInitCache big has 65535 members, more than "
                                      "65534: its rule covers every member!"}));
}

// A host shows refused files' paths in D-Bus strings, which must be UTF-8:
// a name or a parser's message with other bytes is escaped, and reads back.
TEST_F(RuleCacheTest, RefusedFilesAreNamedInValidUtf8) {
    // \xff and \x01 are bytes a path cannot carry into UTF-8 text, and \xc3 followed by "(" is not
    // a valid UTF-8 sequence.
    const std::string name = "bad\xff\x01\xc3(.policy";
    const std::string path = usr_share_ + kPolicyFolderName + "/" + name;
    // WritePolicy puts a file at this path first; the fopen below then overwrites it with JSON
    // that stops after a 0xff byte, so the load fails.
    WritePolicy(usr_share_, PolicyDocument({}), name);
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("{\"policies\": \"\xff", file);
    std::fclose(file);

    const zelk::RuleCache cache = zelk::BuildRuleCache(roots_, "system", nullptr);
    ASSERT_EQ(cache.refused_files.size(), 1u);
    const zelk::RefusedFile& refused = cache.refused_files[0];
    // Each bad byte becomes a backslash-x escape with two hex digits, while "bad", "(" and
    // ".policy" stay as they were.
    EXPECT_EQ(refused.path, usr_share_ + kPolicyFolderName + "/bad\\xff\\x01\\xc3(.policy");
    EXPECT_FALSE(refused.reason.empty());
    EXPECT_TRUE(zelk::testing::IsOneLineOfUtf8(refused.path)) << refused.path;
    EXPECT_TRUE(zelk::testing::IsOneLineOfUtf8(refused.reason)) << refused.reason;
}

}  // namespace
