// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac as people type it: the version, mistyped commands, and the
// library's own diagnostics turned into the tool's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "zelk_ac.h"
#include "zelk_ac_runner.h"

namespace {

using zelk::testing::ConfigTree;
using zelk::testing::RunProgram;
using zelk::testing::RunZelkAc;

TEST(CliTest, VersionIsTheLibrarys) {
    uint32_t major = 0, minor = 0, patch = 0;
    ZelkAcGetLibVersion(&major, &minor, &patch);
    const auto run = RunZelkAc({"--version"});
    EXPECT_EQ(run.out, "zelk-ac " + std::to_string(major) + "." + std::to_string(minor) + "." +
                           std::to_string(patch) + "\n");
    EXPECT_EQ(run.status, 0);
}

struct UnknownCommandCase {
    const char* word;
    const char* says;
};

class UnknownCommandTest : public ::testing::TestWithParam<UnknownCommandCase> {};

TEST_P(UnknownCommandTest, SaysSoAndSuggests) {
    const auto run = RunZelkAc({GetParam().word, "--root", "examples"});
    EXPECT_EQ(run.err.rfind(GetParam().says, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Words, UnknownCommandTest,
    ::testing::Values(
        UnknownCommandCase{"lnt", "zelk-ac: unknown command \"lnt\", did you mean \"lint\"?\n"},
        UnknownCommandCase{"chek", "zelk-ac: unknown command \"chek\", did you mean \"check\"?\n"},
        UnknownCommandCase{"rule", "zelk-ac: unknown command \"rule\", did you mean \"rules\"?\n"},
        UnknownCommandCase{"frobnicate",
                           "zelk-ac: unknown command \"frobnicate\"; the commands "
                           "are lint show rules check monitor status learn\n"}));

struct SkippedFileCase {
    const char* name;
    const char* text;
    const char* says;  // after "zelk-ac: FILE"
};

class SkippedFileTest : public ::testing::TestWithParam<SkippedFileCase> {};

// A file the library skips is named with the reason, in the tool's words,
// by every command that loads the tree; the library's own log lines are
// not shown.
TEST_P(SkippedFileTest, IsNamedWithItsReason) {
    ConfigTree tree;
    const std::string path = tree.Write("etc", "entity.d/tool.subject", GetParam().text);
    for (const char* command : {"rules", "show"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "--root", tree.root()};
        if (std::string(command) == "rules") args.insert(args.end(), {"--bus", "system"});
        const auto run = RunZelkAc(args);
        EXPECT_NE(run.err.find("zelk-ac: " + path + GetParam().says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("ConfigFileHelper"), std::string::npos) << run.err;
        EXPECT_EQ(run.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkippedFileTest,
    ::testing::Values(
        SkippedFileCase{
            "WrongType",
            R"({"name": "tool", "type": "subject", "attrs": {"exes": "/usr/bin/tool"}})",
            ": attrs.exes: must be an array of strings, is a string; the file is not "
            "loaded\n"},
        SkippedFileCase{"NotJson", "{\n  \"name\" \"tool\"\n}\n",
                        ": line 2, column 15: not strict JSON: "},
        SkippedFileCase{"Invalid", R"({"type": "subject"})",
                        ": name must not be empty; the file is not loaded\n"}),
    [](const ::testing::TestParamInfo<SkippedFileCase>& info) { return info.param.name; });

// The rule cache's message about a member list too long to announce names
// the entity's file.
TEST(CliTest, RuleMessageNamesTheEntityFile) {
    ConfigTree tree;
    std::string members;
    for (size_t i = 0; i <= zelk::kMaxRuleMembers; ++i) {
        members += (i ? ",\"M" : "\"M") + std::to_string(i) + "\"";
    }
    const std::string path = tree.Write(
        "usr/share", "entity.d/svc.object",
        R"({"name": "svc", "type": "object", "subtype": "dbus", "attrs": {"dbus_type": "system",
            "dbus_destination": "org.zelk.Svc", "dbus_members": [)" +
            members + "]}}");
    const auto run = RunZelkAc({"rules", "--root", tree.root(), "--bus", "system"});
    EXPECT_NE(run.err.find("zelk-ac: " + path + ": " + std::to_string(zelk::kMaxRuleMembers + 1) +
                           " members are more than a rule can announce: the rule covers every "
                           "member\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("ZelkAcDbusInitCache"), std::string::npos) << run.err;
}

// The library reports a failed connection to the identity daemon on
// standard error; the tool says it as its own line. Runs in the private
// namespace, where no daemon listens.
TEST(CliTest, IdentityDaemonFailureIsTheToolsLine) {
    const auto run = RunProgram(
        {ZELK_TEST_SOURCE_DIR "/run-in-namespace.sh", ZELK_AC_TOOL_PATH, "check", "--root",
         ZELK_TEST_SOURCE_DIR "/../examples/desktop", "--bus", "session", "--pid", "1",
         "--destination", "org.qel.DesktopSettings", "--path", "/org/qel/DesktopSettings",
         "--interface", "org.qel.DesktopSettings", "--member", "SetWallpaper"});
    if (run.status == 77) GTEST_SKIP() << "needs root for the private namespace";
    EXPECT_EQ(run.err.rfind("zelk-ac check: identity daemon socket /tmp/.zelk.dom: connect(): ", 0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find("connect_server"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);  // the unidentified caller is denied
}

}  // namespace
