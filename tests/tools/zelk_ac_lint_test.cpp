// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac lint on fixture trees: each tree holds one problem next to a
// sound service, subject and policy, and lint must name the file, the kind
// of problem and the field, and set the exit status by severity.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "common/string_util.h"
#include "zelk_ac_runner.h"

namespace {

using zelk::EndsWith;
using zelk::testing::ConfigTree;
using zelk::testing::RunZelkAc;

constexpr char kService[] = R"({"name": "svc", "type": "object", "subtype": "dbus",
  "attrs": {"dbus_type": "system", "dbus_destination": "org.zelk.Svc"}})";
constexpr char kServiceMode[] = R"({"object": "svc", "mode": "whitelist"})";
constexpr char kTool[] = R"({"name": "tool", "type": "subject", "subtype": "exe",
  "attrs": {"exes": ["/usr/bin/tool"]}})";

// The service again, with more attributes: written at a higher level, it
// is checked on its own and merged onto the sound one.
std::string ServiceWith(const std::string& attrs) {
    return R"({"name": "svc", "type": "object", "subtype": "dbus",
      "attrs": {"dbus_type": "system", )" +
           attrs + "}}";
}

// A second subject named tool2, so a case file does not collide with the sound tool subject; an
// empty attrs gives "attrs": {}.
std::string ToolWith(const std::string& attrs) {
    return R"({"name": "tool2", "type": "subject", "subtype": "exe", "attrs": {)" + attrs + "}}";
}

// Builds a file with one policy entry that grants subject the operations on object. The names are
// spliced in without escaping, and operations is raw JSON text: the default ["read"], or anything
// a case needs, such as ["read", 4] or [].
std::string PolicyOf(const std::string& subject, const std::string& object,
                     const std::string& operations = R"(["read"])") {
    return R"({"policies": [{"subject": {"name": ")" + subject + R"("},
      "objects": [{"object": ")" +
           object + R"(", "operations": )" + operations + "}]}]}";
}

// A member list one name longer than a rule can announce.
std::string TooManyMembers() {
    // The destination is changed so the member list sits on its own service record; the closing
    // bracket of the list is added when the string is handed to ServiceWith.
    std::string members = R"("dbus_destination": "org.zelk.Two", "dbus_members": [)";
    // Runs kMaxRuleMembers + 1 times because the bound is inclusive. With a limit of 2 this writes
    // "M0","M1","M2", one name past the limit.
    for (size_t i = 0; i <= zelk::kMaxRuleMembers; ++i) {
        // Only the first name goes without a comma, so the list stays valid JSON.
        members += (i ? ",\"M" : "\"M") + std::to_string(i) + "\"";
    }
    return ServiceWith(members + "]");
}

// Four valid files at the usr/share level: a D-Bus service with a whitelist mode, a subject, and a
// policy letting that subject read the service. Each case adds one file to these, which is why the
// lint report must count 5 files checked.
void WriteSoundTree(ConfigTree& tree) {
    tree.Write("usr/share", "entity.d/svc.object", kService);
    tree.Write("usr/share", "mode.d/svc.mode", kServiceMode);
    tree.Write("usr/share", "entity.d/tool.subject", kTool);
    tree.Write("usr/share", "policy.d/tool.policy", PolicyOf("tool", "svc"));
}

// One lint problem. The level is the level root the file is written under ("etc", "usr/share" or
// "var/lib"). An empty field means the finding names no field. message_part is a substring the
// message must contain, not the whole message.
struct LintCase {
    const char* name;
    const char* level;
    const char* file;  // below the level root
    std::string text;
    const char* severity;
    const char* kind;
    const char* field;
    const char* message_part;
};

class LintProblemTest : public ::testing::TestWithParam<LintCase> {};

// Writes the sound tree plus the case's one file, then expects exactly one finding, which must
// name that file's full path.
TEST_P(LintProblemTest, NamesFileKindAndField) {
    const LintCase& c = GetParam();
    ConfigTree tree;
    WriteSoundTree(tree);
    // Write returns the full path of the file written, and the finding's "file" must equal it
    // exactly.
    const std::string path = tree.Write(c.level, c.file, c.text);

    const auto run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
    const nlohmann::json report = run.Json();
    // ASSERT rather than EXPECT, so the lines below never index into a findings array that is
    // empty.
    ASSERT_EQ(report["findings"].size(), 1u) << run.out;
    const nlohmann::json& finding = report["findings"][0];
    EXPECT_EQ(finding["file"], path);
    EXPECT_EQ(finding["severity"], c.severity);
    EXPECT_EQ(finding["kind"], c.kind);
    EXPECT_EQ(finding["field"], c.field);
    EXPECT_NE(finding["message"].get<std::string>().find(c.message_part), std::string::npos)
        << finding["message"];
    // Leftover and misnamed files still count as checked: they are skipped with a warning rather
    // than left out of the count.
    EXPECT_EQ(report["files_checked"], 5);
    // Exit status 3 means the report has an error; warnings alone leave it 0 when --strict is not
    // given.
    EXPECT_EQ(run.status, std::string(c.severity) == "error" ? 3 : 0);
}

// The last argument names each test after its case, so case names must be unique and valid
// identifiers. In NestedTooDeep, 200 opening brackets pass the 128-level limit. AutosaveFile holds
// a policy naming a subject and object that do not exist, yet only the leftover finding is
// expected, so a skipped file's contents are never checked. InvalidRecord sits at var/lib and
// lacks dbus_type. ServiceWithoutMode adds a service with no mode record.
INSTANTIATE_TEST_SUITE_P(
    Problems, LintProblemTest,
    ::testing::Values(
        LintCase{"Conversion", "etc", "mode.d/svc.mode", R"({"object": "svc", "mode": 1})", "error",
                 "conversion", "mode", "mode: must be a string, is a number"},
        LintCase{"ConversionNamesNestedField", "etc", "entity.d/tool2.subject",
                 ToolWith(R"("exes": "/usr/bin/tool2")"), "error", "conversion", "attrs.exes",
                 "attrs.exes: must be an array of strings, is a string; the file is not loaded"},
        LintCase{"ConversionNamesArrayElement", "etc", "policy.d/tool2.policy",
                 PolicyOf("tool", "svc", R"(["read", 4])"), "error", "conversion",
                 "policies[0].objects[0].operations[1]",
                 "policies[0].objects[0].operations[1]: must be a string, is a number"},
        LintCase{"NullDocument", "etc", "mode.d/svc.mode", "null", "error", "null-document", "",
                 "null"},
        LintCase{"NestedTooDeep", "etc", "mode.d/svc.mode",
                 std::string(200, '[') + std::string(200, ']'), "error", "nesting", "",
                 "nested too deeply: arrays and objects nest deeper than 128 levels"},
        LintCase{"LeftoverTemporary", "etc", "policy.d/.tool.policy.0123456789ab",
                 PolicyOf("tool", "svc", R"(["readwrite"])"), "warning", "leftover-temporary", "",
                 "interrupted write"},
        LintCase{"InvalidRecord", "var/lib", "entity.d/svc2.object",
                 R"({"name": "svc2", "type": "object", "subtype": "dbus",
                    "attrs": {"dbus_destination": "org.zelk.Two"}})",
                 "error", "invalid-record", "attrs.dbus_type", "attrs.dbus_type must not be empty"},
        LintCase{"PatternNotConverting", "etc", "entity.d/svc.object",
                 ServiceWith(R"("dbus_path": "/a/{b}")"), "error", "pattern", "attrs.dbus_path",
                 "does not convert"},
        LintCase{"PatternRefusedByEngine", "etc", "entity.d/svc.object",
                 ServiceWith(R"("dbus_interface": "\\?a*")"), "error", "pattern",
                 "attrs.dbus_interface", "matching engine refuses"},
        LintCase{"ModeWithoutEntity", "etc", "mode.d/gone.mode", R"({"object": "gone"})", "error",
                 "reference", "object", "names no entity"},
        LintCase{"ModeOnSubject", "etc", "mode.d/tool.mode", R"({"object": "tool"})", "warning",
                 "reference", "object", "not a D-Bus service"},
        LintCase{"PolicyObjectWithoutEntity", "etc", "policy.d/tool2.policy",
                 PolicyOf("tool", "gone"), "error", "reference", "policies[0].objects[0].object",
                 "names no entity"},
        LintCase{"PolicyObjectNotDBus", "etc", "policy.d/tool2.policy", PolicyOf("tool", "tool"),
                 "warning", "reference", "policies[0].objects[0].object", "not a D-Bus service"},
        LintCase{"SubjectWithoutEntity", "etc", "policy.d/ghost.policy", PolicyOf("ghost", "svc"),
                 "error", "reference", "policies[0].subject", "has no entity record"},
        LintCase{"UnknownModeWord", "etc", "mode.d/svc.mode",
                 R"({"object": "svc", "mode": "whitlist"})", "warning", "mode-word", "mode",
                 "get \"undefined\", which denies every call"},
        LintCase{"UnknownOperationWord", "etc", "policy.d/tool2.policy",
                 PolicyOf("tool", "svc", R"(["write"])"), "warning", "operation",
                 "policies[0].objects[0].operations", "not a permission word"},
        LintCase{"MemberLooksLikePattern", "etc", "entity.d/svc.object",
                 ServiceWith(R"("dbus_destination": "org.zelk.Two", "dbus_members": ["Get*"])"),
                 "warning", "member", "attrs.dbus_members[0]", "compares them literally"},
        LintCase{"MoreMembersThanARuleAnnounces", "etc", "entity.d/svc.object", TooManyMembers(),
                 "warning", "member", "attrs.dbus_members", "covers every member"},
        LintCase{"EmptyExecutablePath", "etc", "entity.d/tool2.subject",
                 ToolWith(R"("exes": ["/usr/bin/tool2"], "additional_exes": [""])"), "warning",
                 "executable", "attrs.additional_exes[0]",
                 "matches every caller the identity daemon cannot name"},
        LintCase{"RelativeExecutablePath", "etc", "entity.d/tool2.subject",
                 ToolWith(R"("exes": ["bin/tool2"])"), "warning", "executable", "attrs.exes[0]",
                 "\"bin/tool2\" is a relative path"},
        LintCase{
            "UnknownKey", "etc", "entity.d/svc.object",
            ServiceWith(R"("dbus_destination": "org.zelk.Svc", "dbus_interfce": "org.zelk.Svc")"),
            "warning", "unknown-key", "attrs.dbus_interfce",
            "attrs.dbus_interfce: unknown key, ignored; did you mean \"dbus_interface\"?"},
        LintCase{"FieldNoDecisionReads", "etc", "policy.d/tool2.policy",
                 R"({"policies": [{"subject": {"name": "tool"}, "objects": [{"object": "svc",
                    "operations": ["read"], "valid_period": 3600}]}]})",
                 "warning", "unread-field", "policies[0].objects[0].valid_period",
                 "no decision reads this field: the grant does not expire"},
        LintCase{"BusTheSystemLacks", "etc", "entity.d/svc.object",
                 R"({"name": "svc", "type": "object", "subtype": "dbus",
                    "attrs": {"dbus_type": "sytem", "dbus_destination": "org.zelk.Svc"}})",
                 "warning", "bus", "attrs.dbus_type", "did you mean \"system\"?"},
        LintCase{"ServiceWithoutMode", "etc", "entity.d/svc2.object",
                 R"({"name": "svc2", "type": "object", "subtype": "dbus",
                    "attrs": {"dbus_type": "system", "dbus_destination": "org.zelk.Two"}})",
                 "warning", "no-mode", "", "\"svc2\" has no mode record, so it is a blacklist"},
        LintCase{"EditorBackup", "etc", "entity.d/svc.object~", kService, "warning", "leftover", "",
                 "skipped: an editor's backup copy"},
        LintCase{"PackageManagerLeftover", "etc", "mode.d/svc.mode.dpkg-old", kServiceMode,
                 "warning", "leftover", "",
                 "skipped: a package manager's copy of a replaced file (.dpkg-old)"},
        LintCase{"SwapFile", "etc", "mode.d/.svc.mode.swp", kServiceMode, "warning", "leftover", "",
                 "skipped: an editor's swap file"},
        LintCase{"AutosaveFile", "etc", "policy.d/#tool.policy#", PolicyOf("ghost", "gone"),
                 "warning", "leftover", "", "skipped: an editor's autosave file"},
        LintCase{"PolicyRenamedToSwitchItOff", "etc", "policy.d/tool.policy.disabled",
                 PolicyOf("tool", "svc"), "warning", "file-name", "",
                 "does not end in .policy, but every file in the folder is loaded"},
        LintCase{"EntityWithoutItsType", "etc", "entity.d/svc.json", kService, "warning",
                 "file-name", "", "does not end in .object or .subject"}),
    [](const ::testing::TestParamInfo<LintCase>& info) { return info.param.name; });

// The third line has no colon between "type" and "object". That line is two spaces, "type" in
// columns 3 to 8, a space in column 9, and "object" in columns 10 to 17, so column 17 is its
// closing quote.
TEST(LintTest, SyntaxErrorGivesLineAndColumn) {
    ConfigTree tree;
    WriteSoundTree(tree);
    const std::string path = tree.Write("etc", "entity.d/bad.object",
                                        "{\n  \"name\": \"bad\",\n  \"type\" \"object\"\n}\n");

    const auto json_run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
    const nlohmann::json finding = json_run.Json()["findings"][0];
    EXPECT_EQ(finding["kind"], "syntax");
    EXPECT_EQ(finding["line"], 3);
    EXPECT_EQ(finding["column"], 17);  // where the parser stopped: the end of "object"
    EXPECT_EQ(json_run.status, 3);

    // Without --json the same finding comes out as compiler-style text: path:line:column:
    // severity: message.
    const auto text_run = RunZelkAc({"lint", "--root", tree.root()});
    // rfind with a start position of 0 can match only at the very start, so this checks that the
    // output begins with the path prefix.
    EXPECT_EQ(text_run.out.rfind(path + ":3:17: error: not strict JSON: ", 0), 0u) << text_run.out;
    // The summary counts the four sound files plus the bad one.
    EXPECT_NE(text_run.out.find("5 files checked: 1 error, 0 warnings\n"), std::string::npos);
    EXPECT_EQ(text_run.status, 3);
}

// Gives the level root and everything below it to uid.
void ChownLevel(const std::string& root, uid_t uid) {
    // The root is changed on its own because recursive_directory_iterator yields only the entries
    // below it, never the directory it starts from.
    ASSERT_EQ(lchown(root.c_str(), uid, uid), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
}

// What others than root and the level's owner may change is an error that
// names the fix; the file or folder below is not loaded.
TEST(LintTest, WhatOthersMayChangeIsAnErrorWithTheFix) {
    // Handing files to another uid and changing root-owned files both need an effective uid of 0.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    struct Case {
        // A file ending in "/" stands for its folder: x.policy is written into it so the folder
        // exists, and then the folder's mode is changed instead of a file's.
        const char* file;  // below the etc level; the folder of it is changed for a "/"
        mode_t mode;
        uid_t owner;  // 0: unchanged
        const char* kind;
        const char* fix;
    };
    const Case cases[] = {
        {"policy.d/tool2.policy", 0664, 0, "permissions", "chmod go-w "},
        {"policy.d/tool2.policy", 0644, 4321, "ownership", "chown root "},
        {"policy.d/sub/", 0777, 0, "permissions", "chmod go-w "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ConfigTree tree;
        WriteSoundTree(tree);
        std::string path =
            tree.Write("etc", std::string(c.file) + (EndsWith(c.file, "/") ? "x.policy" : ""),
                       PolicyOf("ghost", "gone"));
        // Cuts the path back to the folder, so chmod, the expected finding file and the fix text
        // all name the folder and not x.policy.
        if (EndsWith(c.file, "/")) path = path.substr(0, path.rfind('/'));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.owner != 0) {
            // Only done when owner is nonzero; a zero owner leaves the file with the root owner it
            // was written with.
            ASSERT_EQ(lchown(path.c_str(), c.owner, c.owner), 0);
        }

        const auto run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
        const nlohmann::json report = run.Json();
        // The policy would name what does not exist: it is not loaded.
        ASSERT_EQ(report["findings"].size(), 1u) << run.out;
        const nlohmann::json& finding = report["findings"][0];
        EXPECT_EQ(finding["file"], path);
        EXPECT_EQ(finding["severity"], "error");
        EXPECT_EQ(finding["kind"], c.kind);
        // The fix is followed by the exact path, e.g. "fix: chmod go-w " and then the full path of
        // tool2.policy.
        EXPECT_NE(finding["message"].get<std::string>().find(std::string("fix: ") + c.fix + path),
                  std::string::npos)
            << finding["message"];
        EXPECT_EQ(run.status, 3);
    }
}

// A tree an ordinary user keeps in their own folder is theirs to change.
TEST(LintTest, ATreeItsOwnersRootOwnsIsClean) {
    // Gives the usr/share level root and everything below it to one uid other than root, and
    // expects no finding: files owned by the level's own owner are not flagged.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    ConfigTree tree;
    WriteSoundTree(tree);
    ChownLevel(tree.root() + "/usr/share/qel/zelk", 4321);
    const auto run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
    EXPECT_EQ(run.Json()["findings"], nlohmann::json::array()) << run.out;
    EXPECT_EQ(run.status, 0);
}

TEST(LintTest, ConverterMessagesComeWithPatternError) {
    ConfigTree tree;
    WriteSoundTree(tree);
    // The path pattern /a/{b} does not convert, so the first finding is a pattern error, and it
    // must carry notes from the converter.
    tree.Write("usr/share", "entity.d/svc2.object", ServiceWith(R"("dbus_path": "/a/{b}")"));

    const nlohmann::json finding =
        RunZelkAc({"lint", "--root", tree.root(), "--json"}).Json()["findings"][0];
    ASSERT_FALSE(finding["notes"].empty());
}

TEST(LintTest, LinksAreReportedAsNotRead) {
    ConfigTree tree;
    WriteSoundTree(tree);
    // Writes the sound service again only to learn its full path, which becomes the link's target.
    const std::string target = tree.Write("usr/share", "entity.d/svc.object", kService);
    const std::string link = tree.root() + "/etc/qel/zelk/entity.d/link.object";
    // The etc level has no files yet, so its entity.d folder is created before the link can be
    // placed in it.
    zelk::testing::MakeDirectories(tree.root() + "/etc/qel/zelk/entity.d");
    // The link points at a valid file, yet lint reports it as not read instead of following it.
    // Exit status 0 shows the finding is not an error.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    const auto run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
    const nlohmann::json finding = run.Json()["findings"][0];
    EXPECT_EQ(finding["kind"], "not-read");
    EXPECT_EQ(finding["file"], link);
    EXPECT_EQ(run.status, 0);
}

TEST(LintTest, SecondEntrySubjectGetsNoObjectsFromThisFile) {
    ConfigTree tree;
    WriteSoundTree(tree);
    // A second subject, with no attrs, so that both entries in the etc policy name subjects that
    // exist.
    tree.Write("usr/share", "entity.d/other.subject",
               R"({"name": "other", "type": "subject", "subtype": "exe"})");
    // The etc-level tool.policy holds two entries; the finding must name the second entry's
    // subject, policies[1].subject, not the first.
    tree.Write("etc", "policy.d/tool.policy", R"({"policies": [
        {"subject": {"name": "tool"}, "objects": [{"object": "svc", "operations": ["read"]}]},
        {"subject": {"name": "other"}, "objects": [{"object": "svc", "operations": ["read"]}]}]})");

    const nlohmann::json finding =
        RunZelkAc({"lint", "--root", tree.root(), "--json"}).Json()["findings"][0];
    EXPECT_EQ(finding["kind"], "entry");
    EXPECT_EQ(finding["field"], "policies[1].subject");
}

// Puts one more system-bus D-Bus entity in the tree than there are rules, which must give one
// rule-count error.
TEST(LintTest, MoreDBusEntitiesThanRulesIsAnError) {
    ConfigTree tree;
    // The first file holds kService, named svc, and its folder is where the generated entities go.
    const std::string folder = tree.Write("usr/share", "entity.d/first.object", kService);
    const std::string dir = folder.substr(0, folder.rfind('/'));
    // svc already counts as one, so the loop below adds kMaxRules more, for kMaxRules + 1 in
    // total.
    const size_t count = zelk::kMaxRules + 1;  // svc is one of them
    for (size_t i = 1; i < count; ++i) {
        // 16 bytes is room enough for "s" and five or more digits plus the terminator; "s65535"
        // takes 7.
        char name[16];
        std::snprintf(name, sizeof name, "s%05zu", i);
        // Each generated entity uses the same destination on the system bus; only the name
        // differs.
        zelk::testing::WriteFile(dir + "/" + name + ".object",
                                 std::string(R"({"name": ")") + name + R"(", "type": "object",
                                   "subtype": "dbus", "attrs": {"dbus_type": "system",
                                   "dbus_destination": "org.zelk.S"}})");
    }
    // A bus within the limit is fine.
    tree.Write("usr/share", "entity.d/session.object",
               R"({"name": "t", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "session", "dbus_destination": "org.zelk.T"}})");

    const auto run = RunZelkAc({"lint", "--root", tree.root(), "--json"});
    const nlohmann::json report = run.Json();
    // Other findings may be warnings; exactly one error is expected.
    ASSERT_EQ(report["errors"], 1) << run.out;
    nlohmann::json finding;
    // Keeps the last error finding, so any warnings in the list are stepped over.
    for (const nlohmann::json& f : report["findings"]) {
        if (f["severity"] == "error") finding = f;
    }
    EXPECT_EQ(finding["kind"], "rule-count");
    // An empty file name: the finding is about the whole bus, not about any one file.
    EXPECT_EQ(finding["file"], "");
    // Entities sort s00001 ... s65535, svc: the last one gets no rule.
    EXPECT_NE(finding["message"].get<std::string>().find(
                  "bus \"system\": 65536 D-Bus entities, but at most 65535 rules fit: the entity "
                  "that sorts after \"s65535\" gets no rule"),
              std::string::npos)
        << finding["message"];
    EXPECT_EQ(run.status, 3);
}

TEST(LintTest, ExecutableThroughLinkGetsItsResolvedPath) {
    ConfigTree tree;
    WriteSoundTree(tree);
    // The program is an empty file created with its parent folders; only its path matters here.
    const std::string program = zelk::testing::WriteFileWithParents(tree.root() + "/bin/real", "");
    const std::string link = tree.root() + "/bin/link";
    ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
    // realpath resolves the link fully, and the finding must quote that resolved name.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(program.c_str(), resolved), nullptr);
    // The subject lists the link rather than the program, and lint should say which name callers
    // are identified by instead.
    tree.Write("etc", "entity.d/tool2.subject", ToolWith(R"("exes": [")" + link + R"("])"));

    const nlohmann::json finding =
        RunZelkAc({"lint", "--root", tree.root(), "--json"}).Json()["findings"][0];
    EXPECT_EQ(finding["field"], "attrs.exes[0]");
    EXPECT_NE(finding["message"].get<std::string>().find(std::string("are named \"") + resolved +
                                                         "\", which is what this should say"),
              std::string::npos)
        << finding["message"];
}

TEST(LintTest, BusNameOptionAcceptsAnotherBus) {
    ConfigTree tree;
    WriteSoundTree(tree);
    // The etc override moves svc to a bus named kiosk, which the test passes to lint as a known
    // bus name.
    tree.Write("etc", "entity.d/svc.object", R"({"name": "svc", "type": "object", "subtype": "dbus",
      "attrs": {"dbus_type": "kiosk", "dbus_destination": "org.zelk.Svc"}})");

    const auto run = RunZelkAc({"lint", "--root", tree.root(), "--bus-name", "kiosk", "--json"});
    // Once kiosk is named on the command line, the tree must give no finding at all.
    EXPECT_EQ(run.Json()["findings"], nlohmann::json::array()) << run.out;
}

TEST(LintTest, RootWithoutLevelsIsAFailure) {
    ConfigTree tree;  // an empty directory
    // Exit status 4 is kept for failures of the run itself, apart from 3 for a tree with errors;
    // nothing is written to stdout.
    const auto run = RunZelkAc({"lint", "--root", tree.root()});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("holds none of the configuration levels"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(LintTest, ShippedExampleIsCleanWhenStrict) {
    // ZELK_TEST_SOURCE_DIR joins onto the literal path by string-literal concatenation, pointing
    // at the shipped desktop example.
    const auto run = RunZelkAc(
        {"lint", "--strict", "--root", ZELK_TEST_SOURCE_DIR "/../examples/desktop", "--json"});
    EXPECT_EQ(run.Json()["findings"], nlohmann::json::array()) << run.out;
    EXPECT_EQ(run.status, 0);
}

TEST(LintTest, MissingRootIsAFailure) {
    // A root that does not exist is reported with the system's error text after the option and its
    // value, and the exit status is 4.
    const auto run = RunZelkAc({"lint", "--root", "/nonexistent/zelk-root"});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("--root /nonexistent/zelk-root: No such file or directory"),
              std::string::npos)
        << run.err;
}

}  // namespace

// Mistakes that make a rule wider or narrower than its file says: warnings
// by default, errors with --strict.
struct StrictCase {
    // Names the test instance, so it must be unique and a valid identifier.
    const char* name;
    // Each entry is level, file and text, written in order over the sound tree, so a later entry
    // at the same path replaces an earlier one.
    std::vector<std::array<std::string, 3>> files;  // level, file, text over the sound tree
    const char* kind;
    // The field the single finding must name, in the same dotted and indexed form as the lint
    // cases.
    const char* field;
};

class LintStrictTest : public ::testing::TestWithParam<StrictCase> {};

// The same tree is linted twice. Without --strict the one finding is a warning and the exit status
// 0; with it the finding is an error and the exit status 3.
TEST_P(LintStrictTest, WarningByDefaultErrorWhenStrict) {
    const StrictCase& c = GetParam();
    ConfigTree tree;
    WriteSoundTree(tree);
    // Structured bindings unpack each entry as level, file and text.
    for (const auto& [level, file, text] : c.files) tree.Write(level, file, text);

    for (const bool strict : {false, true}) {
        std::vector<std::string> args = {"lint", "--root", tree.root(), "--json"};
        if (strict) args.push_back("--strict");
        const auto run = RunZelkAc(args);
        const nlohmann::json report = run.Json();
        ASSERT_EQ(report["findings"].size(), 1u) << run.out;
        const nlohmann::json& finding = report["findings"][0];
        EXPECT_EQ(finding["kind"], c.kind);
        EXPECT_EQ(finding["field"], c.field);
        EXPECT_EQ(finding["severity"], strict ? "error" : "warning");
        EXPECT_EQ(run.status, strict ? 3 : 0);
    }
}

// The sound service with dbus_eavesdrop set to "false". An etc override that leaves that key out
// is reported as override-reset.
constexpr char kQuietService[] = R"({"name": "svc", "type": "object", "subtype": "dbus",
  "attrs": {"dbus_type": "system", "dbus_destination": "org.zelk.Svc", "dbus_eavesdrop": "false"}})";

// In NoOperationWord an empty operations list is reported like an unknown word. In
// ModeOverrideLeavesOutTheWord an etc mode file without "mode" resets the whitelist from
// usr/share.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, LintStrictTest,
    ::testing::Values(
        StrictCase{
            "MisspeltDestination",
            {{"etc", "entity.d/svc.object",
              ServiceWith(R"("dbus_path": "/org/zelk/Svc", "dbus_destinaton": "org.zelk.Svc")")}},
            "unknown-key",
            "attrs.dbus_destinaton"},
        StrictCase{
            "MemberWithPatternCharacters",
            {{"etc", "entity.d/svc.object",
              ServiceWith(R"("dbus_destination": "org.zelk.Svc", "dbus_members": ["Set*"])")}},
            "member",
            "attrs.dbus_members[0]"},
        StrictCase{
            "ReadMemberWithPatternCharacters",
            {{"etc", "entity.d/svc.object", ServiceWith(R"("dbus_destination": "org.zelk.Svc",
                                    "dbus_read_members": ["GetWallpaper", "List?"])")}},
            "member",
            "attrs.dbus_read_members[1]"},
        StrictCase{"UnknownModeWord",
                   {{"etc", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitlist"})"}},
                   "mode-word",
                   "mode"},
        StrictCase{"UnknownOperationWord",
                   {{"etc", "policy.d/tool2.policy", PolicyOf("tool", "svc", R"(["write"])")}},
                   "operation",
                   "policies[0].objects[0].operations"},
        StrictCase{"NoOperationWord",
                   {{"etc", "policy.d/tool2.policy", PolicyOf("tool", "svc", "[]")}},
                   "operation",
                   "policies[0].objects[0].operations"},
        StrictCase{"ModeOverrideLeavesOutTheWord",
                   {{"etc", "mode.d/svc.mode", R"({"object": "svc"})"}},
                   "override-reset",
                   "mode"},
        StrictCase{
            "EntityOverrideLeavesOutEavesdrop",
            {{"usr/share", "entity.d/svc.object", kQuietService},
             {"etc", "entity.d/svc.object", ServiceWith(R"("dbus_destination": "org.zelk.Svc")")}},
            "override-reset",
            "attrs.dbus_eavesdrop"}),
    [](const ::testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

// Sound files, overrides that say every value they change included, pass
// --strict without a finding.
TEST(LintTest, SoundTreesAreCleanWhenStrict) {
    ConfigTree tree;
    WriteSoundTree(tree);
    tree.Write("usr/share", "entity.d/svc.object", kQuietService);
    // The etc override repeats dbus_eavesdrop from kQuietService and uses only plain member names,
    // so nothing is reset and no member looks like a pattern.
    tree.Write("etc", "entity.d/svc.object",
               ServiceWith(R"("dbus_destination": "org.zelk.Svc", "dbus_eavesdrop": "false",
                              "dbus_members": ["GetWallpaper"],
                              "dbus_read_members": ["GetWallpaper"])"));
    // The mode override states the word again, so it does not reset the usr/share whitelist.
    tree.Write("etc", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");
    const auto run = RunZelkAc({"lint", "--strict", "--root", tree.root(), "--json"});
    EXPECT_EQ(run.Json()["findings"], nlohmann::json::array()) << run.out;
    EXPECT_EQ(run.status, 0);
}
