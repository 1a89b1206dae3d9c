// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole road of a checked call: configuration under the fixed roots,
// the cache built by ZelkAcDbusInitCache, and the real process-information
// daemon naming the calling process (run in the private namespace).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/proc_identity.h"
#include "support/child_program.h"
#include "support/config_tree_writer.h"
#include "support/fake_pid_info_daemon.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"

namespace {

// Runs one checked call end to end: it writes a service in whitelist mode and a policy granting
// this test's own executable read on it, builds the cache with ZelkAcDbusInitCache, starts the
// process-information daemon, and asks ZelkAcDbusCheckAuth about calls from this process and from
// a child that no policy names. Call builds each message for rule 0, Check gathers the answer and
// frees the reason text, and ExpectedReason rebuilds the denial text from the same identity
// helpers.
constexpr char kService[] = "org.example.EndToEnd";

// The reason text as the broker should get it for a caller.
std::string ExpectedReason(const std::string& exe, const std::string& app_id,
                           const std::string& requested, const std::string& granted) {
    std::string text = "caller exe=" + exe;
    // The application-id words appear only for a non-empty id, so an app-less caller gives "caller
    // exe=/x, request_perm=read, caller_perm=deny".
    if (!app_id.empty()) text += ", quorvaneApplicationId = " + app_id;
    return text + ", request_perm=" + requested + ", caller_perm=" + granted;
}

ZelkAcDBusMessage Call(int pid, const char* interface, const char* member) {
    ZelkAcDBusMessage m = {};
    // The cache built below holds exactly one rule, asserted as 1, so index 0 is this service.
    m.rule_index = 0;
    m.pid = pid;
    m.path = "/org/example/EndToEnd";
    m.interface = interface;
    m.member = member;
    m.destination = kService;
    m.request_interface = interface;
    return m;
}

struct Answer {
    int allowed;
    std::string reason;
};

Answer Check(const ZelkAcDBusMessage& message) {
    // Starting at null makes an answer that stores no text read back as an empty reason.
    char* reason = nullptr;
    Answer answer{ZelkAcDBusCheckAuth(&message, &reason), ""};
    if (reason != nullptr) {
        answer.reason = reason;
        std::free(reason);
    }
    return answer;
}

TEST(AuthWithDaemon, ThisProcessGetsWhatItsPolicyGrants) {
    using namespace zelk::testing;
    ResetLibraryConnection();
    const std::string self_exe = GetPidExePath(getpid());
    // May be empty, and ExpectedReason then leaves out the application-id words.
    const std::string self_app_id = GetQuorvaneApplicationId(getpid());
    ASSERT_FALSE(self_exe.empty());

    WriteEntity(kUsrShareFolder, DBusEntity(kService, "system", {{"dbus_destination", kService}}));
    WriteMode(kEtcFolder, kService, kModeWhitelist);
    WriteEntity(kUsrShareFolder, SubjectEntity("self", kEntitySubtypeExe, {{"exes", {self_exe}}}));
    WritePolicy(kVarLibFolder, PolicyDocument({PolicyEntry("self", {{kService, {"read"}}})}));
    ASSERT_EQ(ZelkAcDbusInitCache("system"), 0);
    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 1);

    ChildProgram daemon({ZELK_PIDINFOD_PATH});
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon.ErrorOutput();
    // Another program, which no policy names.
    ChildProgram other({"/bin/sleep", "600"});
    ASSERT_TRUE(other.started());
    std::string other_exe;
    // Polls up to 1000 times at 1 ms until the child's path names sleep; before its exec the path
    // may still name this test's program, which the policy grants read.
    for (int i = 0; i < 1000 && other_exe.find("sleep") == std::string::npos; ++i) {
        usleep(1000);  // until the child has executed the program
        other_exe = GetPidExePath(other.pid());
    }

    const Answer get = Check(Call(getpid(), "org.freedesktop.DBus.Properties", "Get"));
    EXPECT_EQ(get.allowed, 1);
    EXPECT_EQ(get.reason, "");
    EXPECT_EQ(Check(Call(getpid(), "org.freedesktop.DBus.Introspectable", "Introspect")).allowed,
              1);

    // Set is a read-write request, so the read grant alone denies it.
    const Answer set = Check(Call(getpid(), "org.freedesktop.DBus.Properties", "Set"));
    EXPECT_EQ(set.allowed, 0);
    EXPECT_EQ(set.reason, ExpectedReason(self_exe, self_app_id, "readwrite", "read"));

    // Under whitelist, a caller that no subscriber identifies gets deny.
    const Answer stranger = Check(Call(other.pid(), "org.freedesktop.DBus.Properties", "Get"));
    EXPECT_EQ(stranger.allowed, 0);
    EXPECT_EQ(stranger.reason,
              ExpectedReason(other_exe, GetQuorvaneApplicationId(other.pid()), "read", "deny"));

    // Leaves no connection or fixed roots behind for later tests.
    ResetLibraryConnection();
    ClearFixedRoots();
}

}  // namespace
