// SPDX-License-Identifier: LGPL-2.1-or-later
// A cache built from the roots takes its configuration apart and is moved
// into fresh storage at the end of the build (rule_cache_compaction.h). It
// must hold and decide exactly what a cache built from a lent configuration
// does, and a stash must give back every value it took, exactly sized.
// Names are longer than a string keeps in place, so that they live in
// allocations of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ac/call_judge.h"
#include "ac/rule_cache.h"
#include "ac/rule_cache_compaction.h"
#include "config/config_tree.h"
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

// The bus both caches are built for; the "elsewhere" entity sits on "session", so it is never one
// of this bus's rules.
constexpr char kBus[] = "system";
const std::string kService = "org.example.AServiceWithALongName";
const std::string kAppId = "org.example.AnApplicationWithALongId";
const std::string kWriter = "/usr/bin/a-writer-with-a-long-path";
const std::string kOtherWriter = "/usr/libexec/another-writer-with-a-long-path";
// Listed in the writer's exes and again in its exclude_exes, so the decision test can call from an
// exe the subject names but excludes.
const std::string kExcluded = "/usr/bin/an-excluded-writer-with-a-long-path";

// Builds two caches from the same files: compacted_ straight from the roots, and lent_ from
// merged_. levels_ and merged_ stay members next to lent_ for the whole test, so their refusals
// and merged values can still be compared.
class CompactedCacheTest : public ::testing::Test {
protected:
    // Writes entities at two levels, usr/share and etc. The etc record of "svc" adds members to
    // the usr/share one instead of being its own entity.
    void SetUp() override {
        const std::string usr = scratch_.At("usr/share/qel/zelk/");
        const std::string etc = scratch_.At("etc/qel/zelk/");
        WriteEntity(usr, DBusEntity("svc", kBus,
                                    {{"dbus_destination", kService},
                                     {"dbus_interface", kService + ".Interface"},
                                     {"dbus_path", "/org/example/AServiceWithALongName"}}));
        // Members from another level, one a pattern.
        WriteEntity(etc, DBusEntity("svc", kBus,
                                    {{"dbus_destination", kService},
                                     {"dbus_members", {"Write", "SetSomething*"}}}));
        // Every field of "pat" is a pattern, so it adds destination, interface and path patterns
        // to the cache, not exact values.
        WriteEntity(usr, DBusEntity("pat", kBus,
                                    {{"dbus_destination", "org.example.Pattern*"},
                                     {"dbus_interface", "org.example.Pattern.*"},
                                     {"dbus_path", "/org/example/PatternTree/*"}}));
        // Ten members, long and short, in no sorted order, so the member lookup is exercised
        // beyond a couple of entries.
        WriteEntity(usr, DBusEntity("many", kBus,
                                    {{"dbus_destination", "org.example.ManyMembers"},
                                     {"dbus_members",
                                      {"MemberNumberNine", "M1", "MemberNumberEight", "M2", "M7",
                                       "M3", "M6", "M4", "M5", "M0"}}}));
        // Same destination as "svc" but on the session bus, so it must not become a rule here even
        // though the writer's policy names it.
        WriteEntity(usr, DBusEntity("elsewhere", "session", {{"dbus_destination", kService}}));
        // Only svc and many get a whitelist mode; pat keeps the default mode.
        WriteMode(etc, "svc", "whitelist");
        WriteMode(etc, "many", "whitelist");
        WriteEntity(usr, SubjectEntity("writer", "exe",
                                       {{"exes", {kWriter, kExcluded}},
                                        {"exclude_exes", {kExcluded}},
                                        {"additional_exes", {kOtherWriter}}}));
        WriteEntity(usr,
                    SubjectEntity("app", "quorvane-package", {{"quorvane_applicationid", kAppId}}));
        // The writer's policy also names "elsewhere", an entity of the other bus, so it holds an
        // object that no rule of this bus uses.
        WritePolicy(usr, PolicyDocument({PolicyEntry("writer", {{"svc", {"readwrite"}},
                                                                {"pat", {"readwrite"}},
                                                                {"many", {"readwrite"}},
                                                                {"elsewhere", {"read"}}})}));
        // The app is given both read and readwrite on "many", two objects for one entity.
        WritePolicy(usr, PolicyDocument({PolicyEntry(
                             "app", {{"svc", {"read"}}, {"many", {"read", "readwrite"}}})}));
        // A file that does not load, so that the build lists a refusal.
        FILE* broken = std::fopen((usr + "entity.d/broken.object").c_str(), "w");
        // The file lands in entity.d under usr/share, so the load meets it as an entity file.
        ASSERT_NE(broken, nullptr);
        // A lone "{" is JSON that stops early, so its load fails and gives the single refusal
        // asserted below.
        std::fputs("{", broken);
        std::fclose(broken);

        // The compacted cache is built before the levels are loaded and merged again for lent_. A
        // null sink drops the converter's messages for both builds.
        const auto roots = zelk::ConfigRoots::UnderDirectory(scratch_.path());
        compacted_ = zelk::BuildRuleCache(roots, kBus, nullptr);
        levels_ = zelk::LoadConfigLevels(roots);
        merged_ = zelk::MergeConfigLevels(levels_, roots);
        lent_ = zelk::BuildRuleCache(merged_, kBus, nullptr);
        // Three rules (svc, pat, many; "elsewhere" is on the session bus) and two subscribers
        // (writer, app).
        ASSERT_EQ(compacted_.rule_count(), 3u);
        ASSERT_EQ(compacted_.subscribers.size(), 2u);
        ASSERT_EQ(levels_.refused.size(), 1u);
    }

    zelk::testing::ScratchDir scratch_;
    zelk::ConfigLevels levels_;
    zelk::MergedConfig merged_;
    zelk::RuleCache compacted_;
    zelk::RuleCache lent_;
};

// Compares refusals pairwise by path and reason. If the sizes differ, ASSERT_EQ returns from the
// helper before any element is indexed.
void ExpectSameRefusals(const std::vector<zelk::RefusedFile>& a,
                        const std::vector<zelk::RefusedFile>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_EQ(a[i].reason, b[i].reason);
    }
}

// Patterns are compared one by one by value and kind. Destinations are compared through their slot
// count and unindexed entries.
TEST_F(CompactedCacheTest, HoldsWhatTheCacheOfALentConfigurationHolds) {
    EXPECT_EQ(compacted_.rules, lent_.rules);
    EXPECT_EQ(compacted_.subscribers, lent_.subscribers);
    ASSERT_EQ(compacted_.patterns.size(), lent_.patterns.size());
    for (size_t i = 0; i < lent_.patterns.size(); ++i) {
        EXPECT_EQ(compacted_.patterns[i].value(), lent_.patterns[i].value());
        EXPECT_EQ(compacted_.patterns[i].kind(), lent_.patterns[i].kind());
    }
    EXPECT_EQ(compacted_.destinations.slot_count(), lent_.destinations.slot_count());
    EXPECT_EQ(compacted_.destinations.unindexed(), lent_.destinations.unindexed());
    // The compacted cache's own refusals must be the ones the separate level load reported.
    ExpectSameRefusals(compacted_.refused_files, levels_.refused);
}

// Calls made of the configured names, near misses and unique names, from
// callers each subject names, one it excludes, and a stranger.
TEST_F(CompactedCacheTest, DecidesAsTheCacheOfALentConfigurationDecides) {
    // nullptr stands for an absent field. "org.example.AService" is a prefix of the configured
    // name, ":1.5" a unique name, and "" is an empty but present value.
    const std::vector<const char*> names = {nullptr,
                                            kService.c_str(),
                                            "org.example.PatternX",
                                            "org.example.ManyMembers",
                                            ":1.5",
                                            "org.example.AService",
                                            ""};
    // This list fills two fields of each call, so both draws can meet the configured, pattern and
    // unrelated interfaces.
    const std::vector<const char*> interfaces = {
        nullptr, "org.example.AServiceWithALongName.Interface", "org.example.Pattern.X",
        "org.freedesktop.DBus.Properties", "org.other.I"};
    const std::vector<const char*> members = {
        nullptr, "Write", "SetSomethingElse", "Set", "M4", "MemberNumberNine", "Read"};
    const std::vector<const char*> paths = {nullptr, "/", "/org/example/AServiceWithALongName",
                                            "/org/example/PatternTree/Leaf"};
    // One caller for each path a subject grants through: a listed exe, an additional exe, an
    // excluded exe, a matching application id, and a stranger with none.
    const struct {
        std::string app_id;
        std::string exe;
    } callers[] = {{"", kWriter},
                   {"", kOtherWriter},
                   {"", kExcluded},
                   {kAppId, "/usr/bin/anything"},
                   {"", "/usr/bin/a-stranger"}};
    // The fixed seed gives the same 2000 calls on every run, so the call number in a failure
    // message can be replayed.
    std::mt19937 random(11);
    // The distribution's bounds are inclusive, so any entry, nullptr included, can be drawn.
    auto pick = [&random](const std::vector<const char*>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    int denials = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<const char*> recipient;
        // Zero to three recipient names, repeats and nullptr allowed. An empty list is passed as a
        // null pointer with count 0.
        const size_t count = std::uniform_int_distribution<size_t>(0, 3)(random);
        for (size_t n = 0; n < count; ++n) recipient.push_back(pick(names));
        ZelkAcCall call = {pick(names),      pick(paths),
                           pick(interfaces), pick(members),
                           pick(interfaces), recipient.empty() ? nullptr : recipient.data(),
                           recipient.size()};
        std::vector<uint32_t> selected_compacted;
        std::vector<uint32_t> selected_lent;
        // Both caches must select the same rule indices in the same order before any verdict is
        // compared.
        zelk::SelectRules(compacted_, call, selected_compacted);
        zelk::SelectRules(lent_, call, selected_lent);
        ASSERT_EQ(selected_compacted, selected_lent) << "call " << i;
        for (const auto& caller : callers) {
            // Each verdict's reason is heap memory freed with free below. rule and reason may be
            // null, and are compared as "-" then.
            ZelkAcVerdict a = zelk::JudgeCall(compacted_, call, caller.app_id, caller.exe);
            ZelkAcVerdict b = zelk::JudgeCall(lent_, call, caller.app_id, caller.exe);
            EXPECT_EQ(a.allowed, b.allowed) << "call " << i << " by " << caller.exe;
            EXPECT_EQ(a.selected, b.selected) << "call " << i;
            EXPECT_EQ(std::string(a.rule ? a.rule : "-"), std::string(b.rule ? b.rule : "-"));
            EXPECT_EQ(std::string(a.reason ? a.reason : "-"),
                      std::string(b.reason ? b.reason : "-"));
            denials += a.allowed ? 0 : 1;
            std::free(a.reason);
            std::free(b.reason);
        }
    }
    EXPECT_GT(denials, 0);  // the calls reach the rules' decisions, not only their absence
}

TEST_F(CompactedCacheTest, StashGivesBackEveryValueExactlySized) {
    // A copy of lent_ is used, so lent_ stays intact as the reference for what Restore must give
    // back.
    zelk::RuleCache cache = lent_;
    cache.refused_files = levels_.refused;
    // Room to spare, as values that grew while the build filled them have.
    cache.rules[0].attrs.dbus_members.reserve(64);
    cache.rules[0].attrs.dbus_destination.reserve(256);
    cache.subscribers[0].exes.reserve(16);
    cache.subscribers[0].objects.reserve(16);
    // Kept to check that Restore fills the same rules array and does not hand back a reallocated
    // one.
    const zelk::Rule* rules = cache.rules.data();

    // Constructing the stash takes the values out of the cache, which the two checks below see as
    // empty fields.
    zelk::RuleCacheStash stash(cache);
    EXPECT_TRUE(cache.rules[0].attrs.dbus_destination.empty());
    EXPECT_TRUE(cache.subscribers[0].objects.empty());
    stash.Restore(cache);

    EXPECT_EQ(cache.rules, lent_.rules);
    EXPECT_EQ(cache.subscribers, lent_.subscribers);
    ExpectSameRefusals(cache.refused_files, levels_.refused);
    EXPECT_EQ(cache.rules.data(), rules);
    // Strings shorter than 16 characters can sit in the string's inline buffer, where capacity
    // exceeds size, so only longer ones must fit exactly.
    auto exactly_sized = [](const std::string& value) {
        return value.size() < 16 || value.capacity() == value.size();
    };
    for (const zelk::Rule& rule : cache.rules) {
        EXPECT_TRUE(exactly_sized(rule.attrs.dbus_destination)) << rule.name;
        EXPECT_EQ(rule.attrs.dbus_members.capacity(), rule.attrs.dbus_members.size());
        EXPECT_EQ(rule.subscribers.capacity(), rule.subscribers.size());
    }
    for (const zelk::Subscriber& subscriber : cache.subscribers) {
        EXPECT_EQ(subscriber.exes.capacity(), subscriber.exes.size());
        EXPECT_EQ(subscriber.objects.capacity(), subscriber.objects.size());
        for (const std::string& exe : subscriber.exes) EXPECT_TRUE(exactly_sized(exe));
    }
}

}  // namespace
