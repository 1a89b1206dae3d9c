// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac show on fixture trees: the merged record, the files and levels it
// came from and what each level changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zelk_ac_runner.h"

namespace {

using zelk::testing::ConfigTree;
using zelk::testing::RunZelkAc;

// Builds one dbus entity named svc on the system bus whose only varying field is dbus_path, so
// overrides built from it differ from one another only there. Service("") still writes a
// dbus_path, an empty one.
std::string Service(const std::string& path) {
    return R"({"name": "svc", "type": "object", "subtype": "dbus",
      "attrs": {"dbus_type": "system", "dbus_destination": "org.zelk.Svc", "dbus_path": ")" +
           path + R"("}, "description": "base"})";
}

// The {file, level} pair that the tool reports in "from" and "changed_by".
nlohmann::json Source(const std::string& file, const char* level) {
    return {{"file", file}, {"level", level}};
}

// The levels merge as usr/share, then etc, then var/lib. The base lists every leaf key it sets,
// etc changes only dbus_path from /a to /b, and var/lib repeats /b, so it is listed with an empty
// change set.
TEST(ShowTest, OverriddenEntityNamesEachLevelAndWhatItChanged) {
    ConfigTree tree;
    const std::string base = tree.Write("usr/share", "entity.d/svc.object", Service("/a"));
    const std::string etc = tree.Write("etc", "entity.d/svc.object", Service("/b"));
    const std::string var = tree.Write("var/lib", "entity.d/svc.object", Service("/b"));

    const auto run = RunZelkAc({"show", "--root", tree.root(), "--json", "entity", "svc"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json shown = run.Json();
    ASSERT_EQ(shown["entities"].size(), 1u);
    EXPECT_TRUE(shown["modes"].empty());
    const nlohmann::json& entity = shown["entities"][0];
    EXPECT_EQ(entity["record"]["attrs"]["dbus_path"], "/b");
    // Changed keys are dotted leaf paths in sorted order, and level names are spelled with dashes.
    const nlohmann::json expected_sources = {
        {{"file", base},
         {"level", "usr-share"},
         {"role", "base"},
         {"changed",
          {"attrs.dbus_destination", "attrs.dbus_path", "attrs.dbus_type", "description", "name",
           "subtype", "type"}}},
        {{"file", etc}, {"level", "etc"}, {"role", "override"}, {"changed", {"attrs.dbus_path"}}},
        {{"file", var},
         {"level", "var-lib"},
         {"role", "override"},
         {"changed", nlohmann::json::array()}},
    };
    EXPECT_EQ(entity["sources"], expected_sources);

    const auto text = RunZelkAc({"show", "--root", tree.root(), "entity", "svc"});
    // The text form numbers the sources from 1, so etc is [2] and var-lib is [3].
    EXPECT_NE(text.out.find("[2] etc override " + etc + " (changes attrs.dbus_path)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("[3] var-lib override " + var + " (changes nothing)\n"),
              std::string::npos);
}

// The read members live beside the entity record; show merges them in and
// says which file changed them.
TEST(ShowTest, ReadMembersShowWithTheFileThatSetThem) {
    // Builds svc with a dbus_read_members array and no dbus_path.
    const auto with = [](const char* members) {
        return R"({"name": "svc", "type": "object", "subtype": "dbus",
          "attrs": {"dbus_type": "system", "dbus_destination": "org.zelk.Svc",
                    "dbus_read_members": )" +
               std::string(members) + "}}";
    };
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object", with(R"(["GetA", "GetB"])"));
    const std::string etc = tree.Write("etc", "entity.d/svc.object", with(R"(["GetA"])"));
    // This var-lib override has no dbus_read_members key. The test expects it neither to clear the
    // list nor to be reported as changing it.
    const std::string var = tree.Write("var/lib", "entity.d/svc.object", Service(""));

    const auto run = RunZelkAc({"show", "--root", tree.root(), "--json", "entity", "svc"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json shown = run.Json();
    const nlohmann::json& entity = shown["entities"][0];
    // The one-member list in etc replaces the base list whole: GetB is gone rather than merged in.
    EXPECT_EQ(entity["record"]["attrs"]["dbus_read_members"], nlohmann::json({"GetA"}));
    EXPECT_EQ(entity["sources"][1]["changed"], nlohmann::json({"attrs.dbus_read_members"}));

    const auto text = RunZelkAc({"show", "--root", tree.root(), "entity", "svc"});
    EXPECT_NE(text.out.find("[2] etc override " + etc + " (changes attrs.dbus_read_members)\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("[3] var-lib override " + var + " (changes attrs.dbus_read_members"),
              std::string::npos)
        << text.out;
}

// Policy entries are matched by subject, and objects by object name. etc changes the operations of
// o1, adds o2 under a, and adds subject b. "from" keeps the file that introduced an item, and
// "changed_by" lists the later files that altered it.
TEST(ShowTest, PolicyEntriesAndObjectsTellTheLevelTheyCameFrom) {
    ConfigTree tree;
    const std::string base = tree.Write("usr/share", "policy.d/a.policy", R"({"policies": [
        {"subject": {"name": "a"}, "objects": [{"object": "o1", "operations": ["read"]}]}]})");
    const std::string etc = tree.Write("etc", "policy.d/a.policy", R"({"policies": [
        {"subject": {"name": "a"}, "objects": [{"object": "o1", "operations": ["readwrite"]},
                                               {"object": "o2", "operations": ["read"]}]},
        {"subject": {"name": "b"}, "objects": [{"object": "o1", "operations": ["read"]}]}]})");

    const auto run = RunZelkAc({"show", "--root", tree.root(), "--json", "policy", "a"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json policy = run.Json()["policies"][0];
    // The paths index into the merged record: objects[1] is o2 and policies[1] is subject b.
    EXPECT_EQ(policy["sources"][1]["changed"],
              nlohmann::json::array(
                  {"policies[0].objects[0].operations", "policies[0].objects[1]", "policies[1]"}));
    const nlohmann::json& entries = policy["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["subject"], "a");
    EXPECT_EQ(entries[0]["from"], Source(base, "usr-share"));
    EXPECT_EQ(entries[0]["objects"][0]["operations"], nlohmann::json::array({"readwrite"}));
    EXPECT_EQ(entries[0]["objects"][0]["from"], Source(base, "usr-share"));
    EXPECT_EQ(entries[0]["objects"][0]["changed_by"], nlohmann::json::array({Source(etc, "etc")}));
    EXPECT_EQ(entries[0]["objects"][1]["from"], Source(etc, "etc"));
    EXPECT_EQ(entries[1]["subject"], "b");
    EXPECT_EQ(entries[1]["from"], Source(etc, "etc"));
}

// Two base files at one level share a key. The later one in name order, 2.object, supplies the
// record, and the earlier one stays in the sources with role ignored. Here the lone positional
// word is a name, not a type.
TEST(ShowTest, EarlierBaseFileWithTheSameKeyIsIgnored) {
    ConfigTree tree;
    const std::string first = tree.Write("usr/share", "entity.d/1.object", Service("/first"));
    const std::string second = tree.Write("usr/share", "entity.d/2.object", Service("/second"));

    const nlohmann::json entity =
        RunZelkAc({"show", "--root", tree.root(), "--json", "svc"}).Json()["entities"][0];
    EXPECT_EQ(entity["record"]["attrs"]["dbus_path"], "/second");
    EXPECT_EQ(entity["sources"][0]["file"], first);
    EXPECT_EQ(entity["sources"][0]["role"], "ignored");
    EXPECT_EQ(entity["sources"][1]["file"], second);
    EXPECT_EQ(entity["sources"][1]["role"], "base");
}

// One positional word selects records by type ("mode") or by name ("svc"). A type and name that
// match nothing exit with status 4, and a second word after a name is a usage error with status 2.
TEST(ShowTest, TypeAndNameSelectRecords) {
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object", Service("/a"));
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");

    const nlohmann::json modes =
        RunZelkAc({"show", "--root", tree.root(), "--json", "mode"}).Json();
    EXPECT_TRUE(modes["entities"].empty());
    ASSERT_EQ(modes["modes"].size(), 1u);
    EXPECT_EQ(modes["modes"][0]["record"]["mode"], "whitelist");

    const nlohmann::json both = RunZelkAc({"show", "--root", tree.root(), "--json", "svc"}).Json();
    EXPECT_EQ(both["entities"].size(), 1u);
    EXPECT_EQ(both["modes"].size(), 1u);

    const auto missing = RunZelkAc({"show", "--root", tree.root(), "policy", "svc"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("no policy named \"svc\""), std::string::npos) << missing.err;

    EXPECT_EQ(RunZelkAc({"show", "--root", tree.root(), "svc", "extra"}).status, 2);
}

// With --bus system, show keeps svc, the system object with a rule, and tool, which subscribes to
// svc. It drops other, which is on the session bus, and idle, which subscribes only to other. Only
// the object carries a rule index, and it is 0 because svc is the only rule on that bus.
TEST(ShowTest, BusKeepsTheRecordsOfItsRulesWithRuleIndices) {
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object", Service("/a"));
    tree.Write("usr/share", "entity.d/other.object",
               R"({"name": "other", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "session", "dbus_destination": "org.zelk.O"}})");
    tree.Write("usr/share", "entity.d/tool.subject",
               R"({"name": "tool", "type": "subject", "subtype": "exe"})");
    tree.Write("usr/share", "entity.d/idle.subject",
               R"({"name": "idle", "type": "subject", "subtype": "exe"})");
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");
    tree.Write("usr/share", "mode.d/other.mode", R"({"object": "other", "mode": "whitelist"})");
    tree.Write("usr/share", "policy.d/tool.policy", R"({"policies": [{"subject": {"name": "tool"},
        "objects": [{"object": "svc", "operations": ["read"]}]}]})");
    tree.Write("usr/share", "policy.d/idle.policy", R"({"policies": [{"subject": {"name": "idle"},
        "objects": [{"object": "other", "operations": ["read"]}]}]})");

    const auto run = RunZelkAc({"show", "--root", tree.root(), "--bus", "system", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json shown = run.Json();
    ASSERT_EQ(shown["entities"].size(), 2u);
    EXPECT_EQ(shown["entities"][0]["key"], "svc");
    EXPECT_EQ(shown["entities"][0]["rule"], 0);
    EXPECT_EQ(shown["entities"][1]["key"], "tool");
    EXPECT_FALSE(shown["entities"][1].contains("rule"));
    ASSERT_EQ(shown["modes"].size(), 1u);
    EXPECT_EQ(shown["modes"][0]["key"], "svc");
    ASSERT_EQ(shown["policies"].size(), 1u);
    EXPECT_EQ(shown["policies"][0]["key"], "tool");
}

// Thousands of files with one record key: each override is traced as one
// step of the merge. The entity's overrides alternate between two paths,
// so every one of them changes the path; every policy file adds an object
// and later ones change the first file's object.
TEST(ShowTest, ThousandsOfFilesWithOneKeyAreTracedFileByFile) {
    constexpr int kFiles = 3000;
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object", Service("/base"));
    char name[32];
    for (int i = 0; i < kFiles; ++i) {
        // The zero padding (00000 to 02999) makes name order match i, so a file with a higher i is
        // a later override.
        std::snprintf(name, sizeof name, "%05d", i);
        // An even i writes /even and an odd i writes /odd. The first override moves /base to /even
        // and each later one flips the path; i = 2999 is odd, so /odd wins.
        tree.Write("etc", std::string("entity.d/svc") + name + ".object",
                   Service(i % 2 ? "/odd" : "/even"));
        // The object is o(i % 2999): files 0 to 2998 add o0 to o2998, and file 2999 names o0 again
        // with the same read operation.
        tree.Write("etc", std::string("policy.d/a") + name + ".policy",
                   R"({"policies": [{"subject": {"name": "a"}, "objects": [{"object": "o)" +
                       std::to_string(i % (kFiles - 1)) + R"(", "operations": ["read"]}]}]})");
    }

    // There is no selector, so every record is shown.
    const auto run = RunZelkAc({"show", "--root", tree.root(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json shown = run.Json();
    const nlohmann::json& entity = shown["entities"][0];
    // The sources are one base plus 3000 overrides.
    ASSERT_EQ(entity["sources"].size(), kFiles + 1u);
    EXPECT_EQ(entity["record"]["attrs"]["dbus_path"], "/odd");
    for (int i = 1; i <= kFiles; ++i) {
        ASSERT_EQ(entity["sources"][i]["changed"], nlohmann::json::array({"attrs.dbus_path"})) << i;
    }

    const nlohmann::json& policy = shown["policies"][0];
    // All policy files are in etc and share subject a, so the first file is the base and there are
    // 3000 sources.
    ASSERT_EQ(policy["sources"].size(), static_cast<size_t>(kFiles));
    const nlohmann::json& objects = policy["entries"][0]["objects"];
    // There are 2999 distinct objects, because the last file repeats o0.
    ASSERT_EQ(objects.size(), kFiles - 1u);
    // The last file names the first file's object again: no change.
    EXPECT_EQ(policy["sources"][kFiles - 1]["changed"], nlohmann::json::array());
    // The second-to-last file, index 2998, added the object at index 2998.
    EXPECT_EQ(policy["sources"][kFiles - 2]["changed"],
              nlohmann::json::array({"policies[0].objects[" + std::to_string(kFiles - 2) + "]"}));
    // Each object's from is the file that introduced it: o0 comes from the first file even though
    // the last one names it again.
    EXPECT_EQ(objects[0]["from"]["file"], policy["sources"][0]["file"]);
    EXPECT_EQ(objects[kFiles - 2]["from"]["file"], policy["sources"][kFiles - 2]["file"]);
}

}  // namespace
