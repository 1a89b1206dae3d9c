// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac learn as a program, on the fixed roots of a private namespace
// holding the shipped example: the recorded audit log becomes files that
// --output writes aside and --apply writes into the live administrator's
// level, after which check allows every recorded call for its caller and
// denies a stranger, and lint finds nothing; forged journal entries and
// bad arguments change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/config_tree_writer.h"
#include "support/scratch_dir.h"
#include "zelk_ac_constants.h"
#include "zelk_ac_runner.h"

namespace {

namespace fs = std::filesystem;
using zelk::testing::RunZelkAc;
using zelk::testing::ToolRun;

// Example tree copied into the fixed roots before each test.
const std::string kExample = ZELK_TEST_SOURCE_DIR "/../examples/desktop";
// Audit log whose calls are listed in kRecorded.
const std::string kAuditLog = ZELK_TEST_SOURCE_DIR "/../examples/learn/audit.log";

// The calls of the audit log: caller, interface, member, and for a
// Properties call the property interface.
struct RecordedCall {
    // Caller flags as check takes them: an exe, and for the calendar app also an application id.
    std::vector<std::string> caller;
    std::string interface;
    std::string member;
};

// Each call must be denied before learning and allowed after --apply etc; the calendar's calls are
// the Properties and Introspectable ones.
const std::vector<RecordedCall> kRecorded = {
    {{"--exe", "/app/bin/calendar", "--app-id", "org.qel.Calendar"},
     "org.freedesktop.DBus.Properties",
     "Get"},
    {{"--exe", "/app/bin/calendar", "--app-id", "org.qel.Calendar"},
     "org.freedesktop.DBus.Introspectable",
     "Introspect"},
    {{"--exe", "/usr/bin/qel-wallpaper-rotator"}, "org.qel.DesktopSettings", "SetWallpaper"},
    {{"--exe", "/usr/bin/qel-wallpaper-rotator"}, "org.qel.DesktopSettings", "GetWallpaper"},
    {{"--exe", "/usr/local/bin/python3.12"}, "org.qel.DesktopSettings", "SetTheme"},
};

// Check runs without --root, so it reads the fixed roots filled in SetUp. It returns only the exit
// status: 0 for allow, 1 for deny.
int Check(const std::vector<std::string>& caller, const std::string& interface,
          const std::string& member) {
    std::vector<std::string> args = {"check", "--bus", "session"};
    args.insert(args.end(), caller.begin(), caller.end());
    args.insert(args.end(),
                {"--destination", "org.qel.DesktopSettings", "--path", "/org/qel/DesktopSettings",
                 "--interface", interface, "--member", member});
    // Every Properties call here names org.qel.DesktopSettings as its property interface.
    if (interface == "org.freedesktop.DBus.Properties") {
        args.insert(args.end(), {"--property-interface", "org.qel.DesktopSettings"});
    }
    return RunZelkAc(args).status;
}

class ZelkAcLearnTest : public ::testing::Test {
protected:
    // Clears the fixed roots, then copies the example's usr/share and etc trees into
    // kUsrShareFolder and kEtcFolder. TearDown clears them again so no test sees another test's
    // writes.
    void SetUp() override {
        zelk::testing::ClearFixedRoots();
        for (const auto& [from, to] : {std::pair{"/usr/share/qel/zelk", kUsrShareFolder},
                                       std::pair{"/etc/qel/zelk", kEtcFolder}}) {
            fs::copy(kExample + from, to, fs::copy_options::recursive);
        }
    }
    void TearDown() override { zelk::testing::ClearFixedRoots(); }

    // Runs learn on the session bus with the given flags; the result keeps status, stdout and
    // stderr.
    ToolRun Learn(std::vector<std::string> more) {
        std::vector<std::string> args = {"learn", "--bus", "session"};
        args.insert(args.end(), more.begin(), more.end());
        return RunZelkAc(args);
    }
};

// After --apply etc, stdout shows a "+++" header for the new calendar policy in the etc folder,
// and stderr mentions the python3.12 caller. Each recorded call is then allowed for its caller but
// denied to a stranger, and the calendar still may not write. lint reports no errors and no
// warnings, and a second learn over the same log finds nothing to grant.
TEST_F(ZelkAcLearnTest, AppliedProposalAllowsTheRecordedCallsAndNoStranger) {
    for (const RecordedCall& call : kRecorded) {
        ASSERT_EQ(Check(call.caller, call.interface, call.member), 1) << call.member;
    }
    const ToolRun learn = Learn({"--log", kAuditLog, "--apply", "etc"});
    ASSERT_EQ(learn.status, 0) << learn.err;
    EXPECT_NE(learn.err.find("python3.12"), std::string::npos) << learn.err;
    EXPECT_NE(learn.out.find("+++ " + std::string(kEtcFolder) + "policy.d/org.qel.Calendar.policy"),
              std::string::npos)
        << learn.out;

    for (const RecordedCall& call : kRecorded) {
        EXPECT_EQ(Check(call.caller, call.interface, call.member), 0) << call.member;
        EXPECT_EQ(Check({"--exe", "/usr/bin/stranger"}, call.interface, call.member), 1)
            << call.member;
    }
    // The calendar was seen reading only.
    EXPECT_EQ(Check(kRecorded[0].caller, "org.qel.DesktopSettings", "SetWallpaper"), 1);

    const ToolRun lint = RunZelkAc({"lint"});
    EXPECT_EQ(lint.status, 0) << lint.out;
    EXPECT_NE(lint.out.find("0 errors, 0 warnings"), std::string::npos) << lint.out;
    const ToolRun again = Learn({"--log", kAuditLog});
    EXPECT_NE(again.out.find("nothing to grant"), std::string::npos) << again.out;
}

// --output writes the proposal under the scratch directory only. No policy.d appears in the etc
// folder, and the rotator's recorded SetWallpaper stays denied.
TEST_F(ZelkAcLearnTest, OutputWritesAsideAndTheLiveLevelsStayAsTheyAre) {
    const zelk::testing::ScratchDir scratch;
    const std::string out = scratch.path() + "/learned";
    const ToolRun learn = Learn({"--log", kAuditLog, "--output", out});
    ASSERT_EQ(learn.status, 0) << learn.err;
    EXPECT_TRUE(fs::exists(out + "/policy.d/qel-wallpaper-rotator.policy"));
    EXPECT_TRUE(fs::exists(out + "/entity.d/org.qel.Calendar.subject"));
    EXPECT_FALSE(fs::exists(std::string(kEtcFolder) + "policy.d"));
    EXPECT_EQ(Check(kRecorded[2].caller, kRecorded[2].interface, kRecorded[2].member), 1);
}

// Each audit-log line is rewrapped as a journal entry from "logger" under uid 1000's user unit.
// learn reads the entries and reports their count, but grants nothing and writes no policy.d even
// with --apply etc.
TEST_F(ZelkAcLearnTest, ForgedJournalEntriesGrantNothing) {
    const zelk::testing::ScratchDir scratch;
    const std::string journal = scratch.path() + "/journal.json";
    std::ifstream log(kAuditLog);
    std::ofstream entries(journal);
    for (std::string line; std::getline(log, line);) {
        entries << nlohmann::json{{"MESSAGE", line},
                                  {"_COMM", "logger"},
                                  {"_UID", "1000"},
                                  {"_SYSTEMD_UNIT", "user@1000.service"}}
                       .dump()
                << '\n';
    }
    entries.close();
    const ToolRun learn = Learn({"--journal-file", journal, "--apply", "etc"});
    EXPECT_EQ(learn.status, 0) << learn.err;
    EXPECT_NE(learn.out.find("nothing to grant"), std::string::npos) << learn.out;
    EXPECT_NE(learn.out.find("6 journal entry(ies)"), std::string::npos) << learn.out;
    EXPECT_FALSE(fs::exists(std::string(kEtcFolder) + "policy.d"));
}

// These must give status 2: no log source, --apply usr-share, and --apply together with --output.
// A log path that cannot be opened gives status 4.
TEST_F(ZelkAcLearnTest, RefusesBadArguments) {
    EXPECT_EQ(Learn({}).status, 2);
    EXPECT_EQ(Learn({"--log", kAuditLog, "--apply", "usr-share"}).status, 2);
    EXPECT_EQ(Learn({"--log", kAuditLog, "--apply", "etc", "--output", "/tmp/x"}).status, 2);
    EXPECT_EQ(Learn({"--log", "/nonexistent/log"}).status, 4);
}

}  // namespace
