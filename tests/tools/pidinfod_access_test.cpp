// SPDX-License-Identifier: LGPL-2.1-or-later
// Who may ask the real identity daemon about whom: root and the broker users
// about any process, every other user about its own processes only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/identity_protocol.h"
#include "pidinfod_client.h"
#include "support/child_program.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::identity::IdentityStatus;
using zelk::testing::Answer;
using zelk::testing::ChildProgram;
using zelk::testing::ConnectionQuery;
using zelk::testing::ProcessQuery;
using zelk::testing::Target;
using zelk::testing::TargetOptions;

// Two uids used as ordinary users. The named-broker cases pass "nobody" to the daemon and ask as
// kNobody, so they rely on nobody having uid 65534.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;

// The uid of the default broker user; 0 when the system has none.
uid_t DefaultBrokerUid() {
    // getpwnam returns null when no such user exists; the 0 returned then makes the test skip.
    struct passwd* entry = getpwnam("messagebus");
    return entry ? entry->pw_uid : 0;
}

struct Case {
    const char* name;
    std::vector<std::string> options;  // of the daemon
    // The real root is never an asker in these cases, so 0 is free to mean the default broker.
    uid_t asker;                       // 0: the default broker user
    std::vector<uid_t> target_uids;    // real, effective, saved
    bool answered;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WhoMayAsk : public ::testing::TestWithParam<Case> {};

TEST_P(WhoMayAsk, OnlyRootBrokersAndTheOwnerAreAnswered) {
    const Case& c = GetParam();
    const uid_t asker = c.asker != 0 ? c.asker : DefaultBrokerUid();
    if (asker == 0) GTEST_SKIP() << "no messagebus user on this system";
    // Removes a socket left by an earlier daemon, so WaitForSocket waits for this daemon's own.
    unlink(kPidInfoSocketPath);
    std::vector<std::string> argv = {ZELK_PIDINFOD_PATH, "--log-stderr"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ChildProgram daemon(argv);
    ASSERT_TRUE(zelk::testing::WaitForSocket(kPidInfoSocketPath)) << daemon.ErrorOutput();
    TargetOptions options;
    options.uids = c.target_uids;
    // Only a process that execs nothing keeps a saved uid of its own.
    const bool saved_differs = c.target_uids[2] != c.target_uids[1];
    if (saved_differs) options.argv.clear();
    Target target(options);
    ASSERT_TRUE(target.WaitExec());
    // realpath resolves links, giving the file path the daemon is expected to report.
    char* running = realpath(saved_differs ? "/proc/self/exe" : "/bin/sleep", nullptr);
    const std::string exe = running ? running : "";
    std::free(running);

    std::vector<Answer> answers;
    // Both request kinds go on one connection, so a refusal must show up in the process reply and
    // in the connection reply alike.
    ASSERT_TRUE(zelk::testing::AskAs(
        asker, {ProcessQuery(target.pid()), ConnectionQuery(target.pid(), 0)}, answers));
    ASSERT_EQ(answers.size(), 2u);
    if (c.answered) {
        EXPECT_EQ(answers[0].exe_path, exe);
        EXPECT_EQ(answers[1].status, static_cast<int>(IdentityStatus::kIdentified));
        EXPECT_EQ(answers[1].exe_path, exe);
    } else {
        // A refused process request gets an empty reply with no status, while a refused connection
        // request carries kNotPermitted. The daemon also logs the asker's uid and the target's
        // pid.
        EXPECT_EQ(answers[0], (Answer{-1, "", ""}));
        EXPECT_EQ(answers[1], (Answer{static_cast<int>(IdentityStatus::kNotPermitted), "", ""}));
        EXPECT_NE(
            daemon.ErrorOutput().find("uid " + std::to_string(asker) + " asked about process " +
                                      std::to_string(target.pid()) + ", which is not its own"),
            std::string::npos)
            << daemon.ErrorOutput();
    }
    // Terminate returning 0 means the daemon exited cleanly after serving or refusing.
    EXPECT_EQ(daemon.Terminate(), 0) << daemon.ErrorOutput();
}

// DefaultBrokerReplacedByANamedOne shows that naming a broker drops the default one.
// UnknownBrokerNameIsLeftOut shows that a name with no user is skipped while the others still
// count.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhoMayAsk,
    ::testing::Values(
        Case{"UserAboutRootsProcess", {}, kNobody, {0, 0, 0}, false},
        Case{"UserAboutItsOwnProcess", {}, kNobody, {kNobody, kNobody, kNobody}, true},
        Case{"UserAboutAnotherUsersProcess", {}, kNobody, {kOther, kOther, kOther}, false},
        Case{
            "UserAboutItsProcessThatKeptRootAsSavedUid", {}, kNobody, {kNobody, kNobody, 0}, false},
        Case{"UserAboutItsProcessRunningAsRoot", {}, kNobody, {kNobody, 0, 0}, false},
        Case{"NamedBrokerAboutRootsProcess", {"--broker-user", "nobody"}, kNobody, {0, 0, 0}, true},
        Case{"DefaultBrokerAboutRootsProcess", {}, 0, {0, 0, 0}, true},
        Case{"DefaultBrokerReplacedByANamedOne", {"--broker-user", "nobody"}, 0, {0, 0, 0}, false},
        Case{"UnknownBrokerNameIsLeftOut",
             {"--broker-user", "no-such-user-zelk", "--broker-user", "nobody"},
             kNobody,
             {0, 0, 0},
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Root is always served, about every process.
TEST(WhoMayAskRoot, RootAboutAnotherUsersProcess) {
    unlink(kPidInfoSocketPath);
    ChildProgram daemon({ZELK_PIDINFOD_PATH, "--broker-user", "nobody"});
    ASSERT_TRUE(zelk::testing::WaitForSocket(kPidInfoSocketPath)) << daemon.ErrorOutput();
    TargetOptions options;
    options.uids = {kOther, kOther, kOther};
    Target target(options);
    ASSERT_TRUE(target.WaitExec());
    std::vector<Answer> answers;
    // Ask runs as the test process itself, which is expected to be root here.
    ASSERT_TRUE(zelk::testing::Ask({ConnectionQuery(target.pid(), 0)}, answers));
    EXPECT_EQ(answers[0].status, static_cast<int>(IdentityStatus::kIdentified));
    EXPECT_NE(answers[0].exe_path, "");
    EXPECT_EQ(daemon.Terminate(), 0) << daemon.ErrorOutput();
}

}  // namespace
