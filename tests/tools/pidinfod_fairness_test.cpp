// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-information daemon under hostile clients: a well-behaved
// client's queries through the library must all be answered, correctly and
// within the library's time-out, while others pipeline requests on many
// connections or hold many idle ones. The client is an ordinary user asking
// about its own process, so it has no broker's precedence and relies on the
// fairness among other clients alone. (The latency figures are measured by
// bench/pid_info_attack_bench.)
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ac/pid_info_client.h"
#include "common/proc_identity.h"
#include "support/child_program.h"
#include "support/daemon_load.h"
#include "support/fake_pid_info_daemon.h"
#include "server.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::OwnedFd;
using zelk::testing::ChildProgram;
using zelk::testing::IdleHolder;
using zelk::testing::PipeliningAttacker;
using zelk::testing::StillOpen;
using zelk::testing::WaitForSocket;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;
constexpr uid_t kClientUser = 65532;
constexpr int kConnections = 256;
constexpr int kProbes = 200;

class DaemonUnderAttack : public ::testing::Test {
protected:
    void SetUp() override {
        zelk::testing::ResetLibraryConnection();
        unlink(kPidInfoSocketPath);
    }
    void TearDown() override { zelk::testing::ResetLibraryConnection(); }

    void Start(std::vector<std::string> argv = {ZELK_PIDINFOD_PATH}) {
        daemon_ = std::make_unique<ChildProgram>(argv);
        ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon_->ErrorOutput();
    }

    // A child running as kClientUser queries the daemon about itself
    // through the library kProbes times; each answer that is wrong or
    // missing (the library gives up after its time-out and leaves the
    // strings empty) is counted. -1 when the child failed.
    int WrongProbes() {
        const std::string expected = GetPidExePath(getpid());
        pid_t child = fork();
        if (child == 0) {
            zelk::testing::ResetLibraryConnection();
            if (setgroups(0, nullptr) != 0 ||
                setresgid(kClientUser, kClientUser, kClientUser) != 0 ||
                setresuid(kClientUser, kClientUser, kClientUser) != 0) {
                _exit(255);
            }
            int wrong = 0;
            for (int i = 0; i < kProbes; ++i) {
                std::string exe;
                std::string id;
                if (get_pid_info(getpid(), exe, id) != 0 || exe != expected) ++wrong;
                usleep(500);
            }
            _exit(wrong);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
    }

    // Connections of the client's user, held by this process: the daemon
    // takes the effective uid at connect for the connection's user.
    static std::vector<OwnedFd> OpenClientUserConnections(int count) {
        if (seteuid(kClientUser) != 0) return {};
        std::vector<OwnedFd> held = zelk::testing::OpenIdleConnections(kPidInfoSocketPath, count);
        if (seteuid(0) != 0) std::abort();
        return held;
    }

    std::unique_ptr<ChildProgram> daemon_;
};

TEST_F(DaemonUnderAttack, PipeliningOnManyConnectionsOfAnotherUser) {
    Start();
    PipeliningAttacker attacker(kPidInfoSocketPath, kNobody, kConnections, 0);
    ASSERT_TRUE(attacker.WaitRunning());
    EXPECT_EQ(WrongProbes(), 0);
    EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput();
}

// The holder runs as the same user as the client: beyond the user's share,
// its oldest idle connections make room, the newest stay.
TEST_F(DaemonUnderAttack, ManyIdleConnectionsOfTheSameUser) {
    Start();
    std::vector<OwnedFd> held = OpenClientUserConnections(kConnections);
    ASSERT_EQ(held.size(), static_cast<size_t>(kConnections));
    usleep(100 * 1000);  // the daemon takes them all before the client comes
    EXPECT_EQ(WrongProbes(), 0);
    // The client's one connection and the holder's newest fill the share.
    const size_t kept = zelk::pidinfod::Server::kConnectionsPerUser - 1;
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(StillOpen(held[i].get()), i >= held.size() - kept) << i;
    }
    EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput();
}

// Connections of the same user that sent requests and read no replies are
// busy, not idle; when they are all the user has, the least recently
// active one makes room.
TEST_F(DaemonUnderAttack, ManyStuckConnectionsOfTheSameUser) {
    Start();
    std::vector<OwnedFd> held = OpenClientUserConnections(kConnections);
    ASSERT_EQ(held.size(), static_cast<size_t>(kConnections));
    const std::vector<int> requests(512, getpid());
    for (const OwnedFd& fd : held) {
        send(fd.get(), requests.data(), requests.size() * sizeof(int), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    usleep(300 * 1000);
    EXPECT_EQ(WrongProbes(), 0);
    EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput();
}

int OpenDescriptors(pid_t pid) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(
        opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()), closedir);
    int count = 0;
    while (dir && readdir(dir.get())) ++count;
    return count - 2;  // . and ..
}

// Under a descriptor limit of 128, users together holding far more
// connections do not take the daemon past it, nor keep a newcomer out.
TEST_F(DaemonUnderAttack, ConnectionsOfManyUsersStayWithinTheDescriptorLimit) {
    Start({"/usr/bin/prlimit", "--nofile=128:128", ZELK_PIDINFOD_PATH});
    IdleHolder first(kPidInfoSocketPath, kNobody, 90);
    IdleHolder second(kPidInfoSocketPath, kOtherUser, 90);
    ASSERT_EQ(first.opened(), 90);
    ASSERT_EQ(second.opened(), 90);
    usleep(100 * 1000);
    EXPECT_LE(OpenDescriptors(daemon_->pid()), 128);
    EXPECT_EQ(WrongProbes(), 0);
    EXPECT_LE(OpenDescriptors(daemon_->pid()), 128);
    EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput();
}

}  // namespace
