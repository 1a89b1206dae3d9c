// The layered merge over level maps built in memory.
#include <gtest/gtest.h>

#include "config/config_merge.h"

namespace {

using zelk::LevelMap;
using zelk::MergedMap;

const std::string kBase = "/usr/share/qel/zelk/";
const std::string kEtc = "/etc/qel/zelk/";
const std::string kVarLib = "/var/lib/qel/zelk/";

ModeData Mode(const std::string& object, const std::string& mode, const std::string& version = "1.0") {
    ModeData m;
    m.object = object;
    m.mode = mode;
    m.version = version;
    return m;
}

PolicyObject Object(const std::string& name, std::vector<std::string> operations,
                    uint64_t valid_period = 0, uint64_t timestamp = 0) {
    PolicyObject o;
    o.object = name;
    o.operations = std::move(operations);
    o.valid_period = valid_period;
    o.timestamp = timestamp;
    return o;
}

ACPolicy Entry(const std::string& subject, std::vector<PolicyObject> objects) {
    ACPolicy p;
    p.subject = subject;
    p.objects = std::move(objects);
    return p;
}

PolicyData Policy(std::vector<ACPolicy> entries, const std::string& version = "1.0") {
    PolicyData d;
    d.version = version;
    d.policies = std::move(entries);
    return d;
}

template <typename T>
MergedMap<T> Merge(LevelMap<T> level) {
    MergedMap<T> merged;
    MergeFoldersConfig(level, merged);
    return merged;
}

TEST(MergeFoldersConfig, ModeCases) {
    struct Case {
        const char* what;
        std::map<std::string, ModeData> files;
        ModeData expected;
    };
    const Case cases[] = {
        {"base only", {{kBase + "mode.d/a.mode", Mode("k", "whitelist", "7")}}, Mode("k", "whitelist", "7")},
        {"last base path wins whole",
         {{kBase + "mode.d/a.mode", Mode("k", "whitelist", "9")},
          {kBase + "mode.d/b.mode", Mode("k", "blacklist", "")}},
         Mode("k", "blacklist", "")},
        {"etc only overrides the start value",
         {{kEtc + "mode.d/a.mode", Mode("k", "whitelist", "")}}, Mode("k", "whitelist", "1.0")},
        {"a default read from a file overrides the base",
         {{kBase + "mode.d/a.mode", Mode("k", "whitelist")},
          {kEtc + "mode.d/a.mode", Mode("k", "blacklist")}},
         Mode("k", "blacklist")},
        {"empty values leave the base",
         {{kBase + "mode.d/a.mode", Mode("k", "whitelist", "3")},
          {kEtc + "mode.d/a.mode", Mode("", "", "")}},
         Mode("k", "whitelist", "3")},
        {"var/lib applied after etc",
         {{kVarLib + "mode.d/a.mode", Mode("k", "whitelist")},
          {kEtc + "mode.d/a.mode", Mode("k", "deny")},
          {kBase + "mode.d/a.mode", Mode("k", "blacklist")}},
         Mode("k", "whitelist")},
        {"any other path overrides too",
         {{"/opt/x.mode", Mode("k", "readwrite")}, {kBase + "z.mode", Mode("k", "whitelist")}},
         Mode("k", "readwrite")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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

    EntityInfoData expected = base;
    expected.type = "object";
    expected.tags = {"c"};
    expected.description = "var";
    expected.attrs.dbus_members = {"N", "O"};
    expected.attrs.dbus_eavesdrop = "true";  // the default of the etc record
    MergedMap<EntityInfoData> merged = Merge(LevelMap<EntityInfoData>{
        {"viewer",
         {{kBase + "entity.d/viewer.subject", base},
          {kEtc + "entity.d/viewer.object", etc},
          {kVarLib + "entity.d/viewer.object", var_lib}}}});
    EXPECT_EQ(merged.at("viewer"), expected);

    var_lib.description.clear();
    var_lib.version.clear();
    merged = Merge(LevelMap<EntityInfoData>{
        {"viewer", {{kEtc + "entity.d/viewer.object", etc}, {kVarLib + "entity.d/viewer.object", var_lib}}}});
    EXPECT_EQ(merged.at("viewer").description, "etc");
    EXPECT_EQ(merged.at("viewer").tags, std::vector<std::string>{"c"});
}

TEST(MergeFoldersConfig, PoliciesMergeEntryByEntry) {
    PolicyData base = Policy({Entry("A", {Object("o1", {"read"}, 5, 6), Object("o2", {"read"})})}, "1.0");
    PolicyData etc = Policy({Entry("A", {Object("o1", {"write"}, 0, 0)}), Entry("B", {Object("o3", {"deny"})})}, "");
    PolicyData expected = Policy({Entry("A", {Object("o1", {"write"}, 0, 0), Object("o2", {"read"})}),
                                  Entry("B", {Object("o3", {"deny"})})},
                                 "1.0");
    MergedMap<PolicyData> merged =
        Merge(LevelMap<PolicyData>{{"A", {{kBase + "policy.d/A.policy", base}, {kEtc + "policy.d/A.policy", etc}}}});
    EXPECT_EQ(merged.at("A"), expected);
}

TEST(MergeFoldersConfig, LeavesOtherKeysAloneAndAcceptsAnEmptyMap) {
    MergedMap<ModeData> merged{{"kept", Mode("kept", "whitelist")}, {"k", Mode("old", "old")}};
    LevelMap<ModeData> level{{"k", {{kEtc + "mode.d/k.mode", Mode("k", "deny", "")}}}};
    MergeFoldersConfig(level, merged);
    EXPECT_EQ(merged, (MergedMap<ModeData>{{"kept", Mode("kept", "whitelist")}, {"k", Mode("k", "deny")}}));
    LevelMap<ModeData> empty;
    MergeFoldersConfig(empty, merged);
    EXPECT_EQ(merged.size(), 2u);
}

TEST(MergeFoldersConfig, BasePrefixCanBeAnyRoot) {
    LevelMap<ModeData> level{{"k",
                              {{"/tree/usr/share/qel/zelk/mode.d/k.mode", Mode("k", "whitelist", "5")},
                               {"/tree/etc/qel/zelk/mode.d/k.mode", Mode("", "deny", "")}}}};
    MergedMap<ModeData> merged;
    zelk::MergeLevelMap(level, "/tree/usr/share/qel/zelk/", merged);
    EXPECT_EQ(merged.at("k"), Mode("k", "deny", "5"));
    // Under the fixed roots neither path is a base: both override the start
    // value, in path order.
    MergeFoldersConfig(level, merged);
    EXPECT_EQ(merged.at("k"), Mode("k", "whitelist", "5"));
}

TEST(MergeVector, PolicyCases) {
    struct Case {
        const char* what;
        std::vector<ACPolicy> destination;
        std::vector<ACPolicy> source;
        std::vector<ACPolicy> expected;
    };
    const Case cases[] = {
        {"unmatched appended in source order",
         {Entry("A", {})},
         {Entry("C", {}), Entry("B", {})},
         {Entry("A", {}), Entry("C", {}), Entry("B", {})}},
        {"two new elements with one subject are both appended",
         {},
         {Entry("B", {Object("x", {})}), Entry("B", {Object("y", {})})},
         {Entry("B", {Object("x", {})}), Entry("B", {Object("y", {})})}},
        {"merged into every equal destination element",
         {Entry("A", {Object("o", {"read"})}), Entry("A", {})},
         {Entry("A", {Object("o", {"deny"})})},
         {Entry("A", {Object("o", {"deny"})}), Entry("A", {Object("o", {"deny"})})}},
        {"empty subjects match each other",
         {Entry("", {Object("o", {})})},
         {Entry("", {Object("p", {})})},
         {Entry("", {Object("o", {}), Object("p", {})})}},
        {"empty operations keep the destination's but numbers are copied",
         {Entry("A", {Object("o", {"read"}, 5, 6)})},
         {Entry("A", {Object("o", {}, 0, 0)})},
         {Entry("A", {Object("o", {"read"}, 0, 0)})}},
        {"operations replaced whole, never joined",
         {Entry("A", {Object("o", {"read", "write"})})},
         {Entry("A", {Object("o", {"deny"}, 1, 2)})},
         {Entry("A", {Object("o", {"deny"}, 1, 2)})}},
        {"appended elements are not matched again",
         {},
         {Entry("A", {Object("o", {"read"})}), Entry("A", {Object("o", {"deny"})})},
         {Entry("A", {Object("o", {"read"})}), Entry("A", {Object("o", {"deny"})})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ACPolicy> destination = c.destination;
        MergeVector(destination, c.source);
        EXPECT_EQ(destination, c.expected);
    }
}

}  // namespace
