// SPDX-License-Identifier: LGPL-2.1-or-later
// The layered merge over level maps built in memory.
#include <gtest/gtest.h>

#include "config/config_merge.h"
#include "support/record_builders.h"

namespace {

using zelk::LevelMap;
using zelk::MergedMap;
using zelk::testing::MakeEntry;
using zelk::testing::MakeMode;
using zelk::testing::MakeObject;
using zelk::testing::MakePolicy;

// Checks how a level map, where each key maps file paths to records, folds into one merged record
// per key. The Merge helper runs both the copying MergeFoldersConfig and the moving MergeLevelMap
// with kBase as the base root, and requires equal results and an emptied level map, so every case
// covers both entry points. Files under the base root replace the start record whole, with later
// paths winning. Every other file then overrides the result field by field in path order, and its
// empty fields keep the value already there. Policy lists go through MergeVector.
const std::string kBase = "/usr/share/qel/zelk/";
const std::string kEtc = "/etc/qel/zelk/";
const std::string kVarLib = "/var/lib/qel/zelk/";

// Merges level as the exported function does, and checks that taking the
// level map apart (records moved, not copied) gives the same records.
template <typename T>
MergedMap<T> Merge(LevelMap<T> level) {
    MergedMap<T> merged;
    // The level map arrives by value, so this copy can be merged once by reference and then moved
    // from.
    MergeFoldersConfig(level, merged);
    MergedMap<T> moved;
    // Passing kBase as the base prefix is what lets this result be compared with
    // MergeFoldersConfig's.
    zelk::MergeLevelMap(std::move(level), kBase, moved);
    EXPECT_EQ(moved, merged);
    // The moving merge must take each key out of the level map rather than leave it in place.
    EXPECT_TRUE(level.empty());
    return merged;
}

TEST(MergeFoldersConfig, ModeCases) {
    struct Case {
        const char* what;
        std::map<std::string, ModeData> files;
        ModeData expected;
    };
    // In "var/lib applied after etc" the map order is /etc, /usr, /var, but the /usr base still
    // comes first; the /etc deny and then the /var whitelist override it, leaving whitelist. In
    // "etc only", the empty third field keeps the start record's value, which the expectation
    // shows as 1.0.
    const Case cases[] = {
        {"base only",
         {{kBase + "mode.d/a.mode", MakeMode("k", "whitelist", "7")}},
         MakeMode("k", "whitelist", "7")},
        {"last base path wins whole",
         {{kBase + "mode.d/a.mode", MakeMode("k", "whitelist", "9")},
          {kBase + "mode.d/b.mode", MakeMode("k", "blacklist", "")}},
         MakeMode("k", "blacklist", "")},
        {"etc only overrides the start value",
         {{kEtc + "mode.d/a.mode", MakeMode("k", "whitelist", "")}},
         MakeMode("k", "whitelist", "1.0")},
        {"a default read from a file overrides the base",
         {{kBase + "mode.d/a.mode", MakeMode("k", "whitelist")},
          {kEtc + "mode.d/a.mode", MakeMode("k", "blacklist")}},
         MakeMode("k", "blacklist")},
        {"empty values leave the base",
         {{kBase + "mode.d/a.mode", MakeMode("k", "whitelist", "3")},
          {kEtc + "mode.d/a.mode", MakeMode("", "", "")}},
         MakeMode("k", "whitelist", "3")},
        {"var/lib applied after etc",
         {{kVarLib + "mode.d/a.mode", MakeMode("k", "whitelist")},
          {kEtc + "mode.d/a.mode", MakeMode("k", "deny")},
          {kBase + "mode.d/a.mode", MakeMode("k", "blacklist")}},
         MakeMode("k", "whitelist")},
        {"any other path overrides too",
         {{"/opt/x.mode", MakeMode("k", "readwrite")},
          {kBase + "z.mode", MakeMode("k", "whitelist")}},
         MakeMode("k", "readwrite")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All files sit under the single key k, so the merge must yield exactly one entry.
        MergedMap<ModeData> merged = Merge(LevelMap<ModeData>{{"k", c.files}});
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged.at("k"), c.expected);
    }
}

TEST(MergeFoldersConfig, EntityFieldsOverrideOneByOneAndListsWhole) {
    EntityInfoData base;
    base.name = "viewer";
    base.type = "subject";
    base.subtype = "dbus";
    base.tags = {"a", "b"};
    base.description = "base";
    base.attrs.dbus_type = "system";
    base.attrs.dbus_eavesdrop = "false";
    base.attrs.exes = {"/bin/a"};
    base.attrs.dbus_members = {"M"};

    EntityInfoData etc;  // as read from a file that only sets these keys
    etc.name = "viewer";
    etc.type = "object";
    etc.tags = {"c"};
    etc.description = "etc";
    etc.attrs.dbus_members = {"N", "O"};

    EntityInfoData var_lib;
    var_lib.description = "var";

    // Subtype, dbus_type, exes and name keep the base values because those fields are empty or
    // equal in the later records, while the etc tags and members lists replace the base lists
    // whole rather than joining them.
    EntityInfoData expected = base;
    expected.type = "object";
    expected.tags = {"c"};
    expected.description = "var";
    expected.attrs.dbus_members = {"N", "O"};
    expected.attrs.dbus_eavesdrop = "true";  // the default of the etc record
    // The base file is applied first, then the etc file, then var_lib, which only sets the
    // description.
    MergedMap<EntityInfoData> merged =
        Merge(LevelMap<EntityInfoData>{{"viewer",
                                        {{kBase + "entity.d/viewer.subject", base},
                                         {kEtc + "entity.d/viewer.object", etc},
                                         {kVarLib + "entity.d/viewer.object", var_lib}}}});
    EXPECT_EQ(merged.at("viewer"), expected);

    // With description and version cleared, var_lib changes none of the fields checked below.
    var_lib.description.clear();
    var_lib.version.clear();
    // No base file this time, so etc and var_lib both override the start record in path order.
    merged = Merge(LevelMap<EntityInfoData>{
        {"viewer",
         {{kEtc + "entity.d/viewer.object", etc}, {kVarLib + "entity.d/viewer.object", var_lib}}}});
    // var_lib's empty description leaves the one from etc.
    EXPECT_EQ(merged.at("viewer").description, "etc");
    EXPECT_EQ(merged.at("viewer").tags, std::vector<std::string>{"c"});
}

TEST(MergeFoldersConfig, PoliciesMergeEntryByEntry) {
    PolicyData base = MakePolicy(
        {MakeEntry("A", {MakeObject("o1", {"read"}, 5, 6), MakeObject("o2", {"read"})})}, "1.0");
    PolicyData etc = MakePolicy({MakeEntry("A", {MakeObject("o1", {"write"}, 0, 0)}),
                                 MakeEntry("B", {MakeObject("o3", {"deny"})})},
                                "");
    // o1 takes etc's operations and its 0, 0 numbers over 5, 6; o2, absent from etc, stays; entry
    // B has no match and is appended; the empty version keeps 1.0.
    PolicyData expected =
        MakePolicy({MakeEntry("A", {MakeObject("o1", {"write"}, 0, 0), MakeObject("o2", {"read"})}),
                    MakeEntry("B", {MakeObject("o3", {"deny"})})},
                   "1.0");
    MergedMap<PolicyData> merged = Merge(LevelMap<PolicyData>{
        {"A", {{kBase + "policy.d/A.policy", base}, {kEtc + "policy.d/A.policy", etc}}}});
    EXPECT_EQ(merged.at("A"), expected);
}

TEST(MergeFoldersConfig, LeavesOtherKeysAloneAndAcceptsAnEmptyMap) {
    // kept has no files in the level map and must survive untouched, while k's old record gives
    // way to its single etc file.
    MergedMap<ModeData> merged{{"kept", MakeMode("kept", "whitelist")},
                               {"k", MakeMode("old", "old")}};
    LevelMap<ModeData> level{{"k", {{kEtc + "mode.d/k.mode", MakeMode("k", "deny", "")}}}};
    MergeFoldersConfig(level, merged);
    EXPECT_EQ(merged, (MergedMap<ModeData>{{"kept", MakeMode("kept", "whitelist")},
                                           {"k", MakeMode("k", "deny")}}));
    // An empty level map leaves the merged map as it is.
    LevelMap<ModeData> empty;
    MergeFoldersConfig(empty, merged);
    EXPECT_EQ(merged.size(), 2u);
}

TEST(MergeFoldersConfig, BasePrefixCanBeAnyRoot) {
    LevelMap<ModeData> level{
        {"k",
         {{"/tree/usr/share/qel/zelk/mode.d/k.mode", MakeMode("k", "whitelist", "5")},
          {"/tree/etc/qel/zelk/mode.d/k.mode", MakeMode("", "deny", "")}}}};
    MergedMap<ModeData> merged;
    // With this root the /tree/usr file is the base (whitelist, 5); the etc file then sets only
    // deny, and its empty object and third field keep k and 5.
    zelk::MergeLevelMap(level, "/tree/usr/share/qel/zelk/", merged);
    EXPECT_EQ(merged.at("k"), MakeMode("k", "deny", "5"));
    // Under the fixed roots neither path is a base: both override the start
    // value, in path order.
    MergeFoldersConfig(level, merged);
    // /tree/etc sorts before /tree/usr, so deny is applied first and then overwritten by
    // whitelist.
    EXPECT_EQ(merged.at("k"), MakeMode("k", "whitelist", "5"));
}

TEST(MergeVector, PolicyCases) {
    struct Case {
        const char* what;
        std::vector<ACPolicy> destination;
        std::vector<ACPolicy> source;
        std::vector<ACPolicy> expected;
    };
    // Source entries match destination entries by subject and merge into every match; unmatched
    // ones are appended in source order and are not matched by later source entries, so two new B
    // entries both stay. Within a match, objects match by name: a non-empty operation list
    // replaces the destination's whole, an empty one keeps it, the two numbers are copied even
    // when zero, and an unmatched object is appended.
    const Case cases[] = {
        {"unmatched appended in source order",
         {MakeEntry("A", {})},
         {MakeEntry("C", {}), MakeEntry("B", {})},
         {MakeEntry("A", {}), MakeEntry("C", {}), MakeEntry("B", {})}},
        {"two new elements with one subject are both appended",
         {},
         {MakeEntry("B", {MakeObject("x", {})}), MakeEntry("B", {MakeObject("y", {})})},
         {MakeEntry("B", {MakeObject("x", {})}), MakeEntry("B", {MakeObject("y", {})})}},
        {"merged into every equal destination element",
         {MakeEntry("A", {MakeObject("o", {"read"})}), MakeEntry("A", {})},
         {MakeEntry("A", {MakeObject("o", {"deny"})})},
         {MakeEntry("A", {MakeObject("o", {"deny"})}),
          MakeEntry("A", {MakeObject("o", {"deny"})})}},
        {"empty subjects match each other",
         {MakeEntry("", {MakeObject("o", {})})},
         {MakeEntry("", {MakeObject("p", {})})},
         {MakeEntry("", {MakeObject("o", {}), MakeObject("p", {})})}},
        {"empty operations keep the destination's but numbers are copied",
         {MakeEntry("A", {MakeObject("o", {"read"}, 5, 6)})},
         {MakeEntry("A", {MakeObject("o", {}, 0, 0)})},
         {MakeEntry("A", {MakeObject("o", {"read"}, 0, 0)})}},
        {"operations replaced whole, never joined",
         {MakeEntry("A", {MakeObject("o", {"read", "write"})})},
         {MakeEntry("A", {MakeObject("o", {"deny"}, 1, 2)})},
         {MakeEntry("A", {MakeObject("o", {"deny"}, 1, 2)})}},
        {"appended elements are not matched again",
         {},
         {MakeEntry("A", {MakeObject("o", {"read"})}), MakeEntry("A", {MakeObject("o", {"deny"})})},
         {MakeEntry("A", {MakeObject("o", {"read"})}),
          MakeEntry("A", {MakeObject("o", {"deny"})})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const, so each run merges into its own copy.
        std::vector<ACPolicy> destination = c.destination;
        MergeVector(destination, c.source);
        EXPECT_EQ(destination, c.expected);
        // The same through a level merge, where the source's entries are
        // moved rather than copied.
        MergedMap<PolicyData> merged = Merge(
            LevelMap<PolicyData>{{"k",
                                  {{kBase + "policy.d/k.policy", MakePolicy(c.destination, "1.0")},
                                   {kEtc + "policy.d/k.policy", MakePolicy(c.source, "")}}}});
        // Only the policy list is compared here, since the two versions differ.
        EXPECT_EQ(merged.at("k").policies, c.expected);
    }
}

}  // namespace
