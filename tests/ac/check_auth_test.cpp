// SPDX-License-Identifier: LGPL-2.1-or-later
// ZelkAcDBusCheckAuth, the broker's entry point: the caller's identity comes
// from a fake process-information daemon on "/tmp/.zelk.dom" that answers
// chosen identities and counts queries (run in the private namespace). The
// decision itself is tabled in auth_decision_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "ac/rule_cache.h"
#include "support/config_tree_writer.h"
#include "support/fake_pid_info_daemon.h"
#include "support/scratch_dir.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::DBusEntity;
using zelk::testing::FakePidInfoDaemon;
using zelk::testing::Identity;
using zelk::testing::PolicyDocument;
using zelk::testing::PolicyEntry;
using zelk::testing::SubjectEntity;

// Maps pids to identities the fake daemon answers. 101 has an exe but no application id, and 102
// has both. Any other pid, such as 999, is missing, and its expected reason shows an empty exe.
const std::map<int, Identity>& Callers() {
    static const std::map<int, Identity> callers = {
        {101, {"/usr/bin/tool", ""}},
        {102, {"/usr/bin/viewer", "org.example.Viewer"}},
    };
    return callers;
}

// Rule 0 "org.example.Closed" (whitelist) grants the viewer read; rule 1
// "org.example.Patterned" only covers paths under /p/.
class CheckAuthWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        const zelk::ConfigRoots roots = zelk::ConfigRoots::UnderDirectory(dir_.path());
        zelk::testing::WriteEntity(roots.usr_share,
                                   DBusEntity("org.example.Closed", "system",
                                              {{"dbus_destination", "org.example.Closed"}}));
        // Whitelist mode is given only to Closed; Patterned gets no mode, and rule 1 is used only
        // for calls it does not cover.
        zelk::testing::WriteMode(roots.usr_share, "org.example.Closed", kModeWhitelist);
        zelk::testing::WriteEntity(roots.usr_share, SubjectEntity("viewer", kEntitySubtypeExe,
                                                                  {{"exes", {"/usr/bin/viewer"}}}));
        zelk::testing::WritePolicy(
            roots.usr_share,
            PolicyDocument({PolicyEntry("viewer", {{"org.example.Closed", {"read"}}})}));
        zelk::testing::WriteEntity(roots.usr_share, DBusEntity("org.example.Patterned", "system",
                                                               {{"dbus_path", "/p/*"}}));
        // InitRuleCache installs the cache that the exported C functions read, which is why the
        // rule count can be checked through ZelkAcDbusGetRuleSize.
        ASSERT_TRUE(zelk::InitRuleCache(roots, "system"));
        ASSERT_EQ(ZelkAcDbusGetRuleSize(), 2);

        // The library connection is reset before the daemon starts, so the first check connects to
        // this test's daemon and not through a connection left over from an earlier test.
        zelk::testing::ResetLibraryConnection();
        daemon_ = std::make_unique<FakePidInfoDaemon>(FakePidInfoDaemon::FromTable(Callers()));
        ASSERT_TRUE(daemon_->listening());
    }
    void TearDown() override {
        zelk::testing::ResetLibraryConnection();
        // Installing an empty cache leaves later tests in the same process with no rules.
        zelk::InstallRuleCache(zelk::RuleCache());
    }

    // Builds a Properties call to Closed's destination. Member Get asks for read and Set asks for
    // readwrite, and rule_index picks the rule the message is checked against.
    static ZelkAcDBusMessage Message(uint16_t rule, int pid, const char* member) {
        ZelkAcDBusMessage m = {};
        m.rule_index = rule;
        m.pid = pid;
        m.path = "/org/example/doc";
        m.interface = "org.freedesktop.DBus.Properties";
        m.request_interface = m.interface;
        m.member = member;
        m.destination = "org.example.Closed";
        return m;
    }

    zelk::testing::ScratchDir dir_;
    std::unique_ptr<FakePidInfoDaemon> daemon_;
};

// Each decided call, allowed or denied, must cost exactly one daemon query. Viewer (102) may Get
// but not Set, since its grant is read; tool (101) and the unknown pid 999 have no grant, so the
// reasons report caller_perm=deny.
TEST_F(CheckAuthWithDaemon, AsksTheDaemonOncePerDecidedCall) {
    const struct {
        int pid;
        const char* member;
        int answer;
        const char* reason;  // "" when *reason must stay untouched
    } cases[] = {
        {102, "Get", 1, ""},
        {102, "Set", 0,
         "caller exe=/usr/bin/viewer, quorvaneApplicationId = org.example.Viewer, "
         "request_perm=readwrite, caller_perm=read"},
        {101, "Get", 0, "caller exe=/usr/bin/tool, request_perm=read, caller_perm=deny"},
        {999, "Get", 0, "caller exe=, request_perm=read, caller_perm=deny"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << c.member);
        const ZelkAcDBusMessage message = Message(0, c.pid, c.member);
        char sentinel = 0;
        char* reason = &sentinel;
        // Queries build up over the cases, so only the difference per call is checked.
        const int before = daemon_->queries();
        EXPECT_EQ(ZelkAcDBusCheckAuth(&message, &reason), c.answer);
        EXPECT_EQ(daemon_->queries() - before, 1);
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, &sentinel);
        } else {
            ASSERT_NE(reason, &sentinel);
            ASSERT_NE(reason, nullptr);
            EXPECT_STREQ(reason, c.reason);
            std::free(reason);
        }
    }
}

TEST_F(CheckAuthWithDaemon, CallsTheRuleDoesNotCoverAskNothing) {
    char sentinel = 0;
    char* reason = &sentinel;
    // The message path /org/example/doc is not under /p/, so rule 1 does not select it; index 2 is
    // past the two rules. Both are allowed without asking the daemon.
    const ZelkAcDBusMessage outside = Message(1, 101, "Set");  // path not under /p/
    EXPECT_EQ(ZelkAcDBusCheckAuth(&outside, &reason), 1);
    const ZelkAcDBusMessage out_of_range = Message(2, 101, "Set");
    EXPECT_EQ(ZelkAcDBusCheckAuth(&out_of_range, &reason), 1);
    EXPECT_EQ(reason, &sentinel);
    EXPECT_EQ(daemon_->queries(), 0);
}

// Even without a reason pointer the decision still needs the caller's identity, so one query is
// made; only the reason is skipped.
TEST_F(CheckAuthWithDaemon, DenialWithoutReasonPointerOnlyAnswers) {
    const ZelkAcDBusMessage message = Message(0, 101, "Set");
    EXPECT_EQ(ZelkAcDBusCheckAuth(&message, nullptr), 0);
    EXPECT_EQ(daemon_->queries(), 1);
}

TEST_F(CheckAuthWithDaemon, NullMessageIsDeniedWithNullReason) {
    char sentinel = 0;
    char* reason = &sentinel;
    EXPECT_EQ(ZelkAcDBusCheckAuth(nullptr, &reason), 0);
    // Unlike an allowed call, which leaves *reason alone, a null message sets *reason to nullptr.
    EXPECT_EQ(reason, nullptr);
    EXPECT_EQ(ZelkAcDBusCheckAuth(nullptr, nullptr), 0);
    EXPECT_EQ(daemon_->queries(), 0);
}

// Without a daemon the caller has no identity: only the mode decides.
TEST_F(CheckAuthWithDaemon, WithoutDaemonTheCallerIsJudgedWithEmptyIdentity) {
    // The daemon is destroyed and then the connection is reset, so the next check finds nothing
    // listening and gets no identity.
    daemon_.reset();
    zelk::testing::ResetLibraryConnection();
    const ZelkAcDBusMessage closed = Message(0, 102, "Get");
    // Reason starts null here, so the later non-null check proves the denied call wrote one.
    char* reason = nullptr;
    ::testing::internal::CaptureStderr();  // the connection's perror lines
    EXPECT_EQ(ZelkAcDBusCheckAuth(&closed, &reason), 0);
    const ZelkAcDBusMessage outside = Message(1, 102, "Set");
    // Rule 1 does not cover the path, so the call is allowed even though the identity is missing.
    EXPECT_EQ(ZelkAcDBusCheckAuth(&outside, nullptr), 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "caller exe=, request_perm=read, caller_perm=deny");
    std::free(reason);
}

}  // namespace
