// SPDX-License-Identifier: LGPL-2.1-or-later
// Connection requests to the real identity daemon: a process is named only
// while it still holds the socket the request names, and requests of both
// kinds share one stream. Runs in a PID namespace of its own (ZELK_NS_PID=1),
// where pids can be handed out again on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/identity_protocol.h"
#include "common/proc_identity.h"
#include "held_socket.h"
#include "pidinfod_client.h"
#include "support/child_program.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::identity::IdentityStatus;
using zelk::testing::Answer;
using zelk::testing::Ask;
using zelk::testing::ChildProgram;
using zelk::testing::ConnectionQuery;
using zelk::testing::IdentityClient;
using zelk::testing::ProcessQuery;
using zelk::testing::Query;
using zelk::testing::SocketInode;
using zelk::testing::Target;
using zelk::testing::TargetOptions;

int Status(IdentityStatus status) { return static_cast<int>(status); }

std::string SleepPath() {
    char* real = realpath("/bin/sleep", nullptr);
    std::string path = real ? real : "";
    std::free(real);
    return path;
}

class ConnectionRequests : public ::testing::Test {
protected:
    void SetUp() override {
        unlink(kPidInfoSocketPath);
        daemon_ = std::make_unique<ChildProgram>(
            std::vector<std::string>{ZELK_PIDINFOD_PATH, "--log-stderr"});
        ASSERT_TRUE(zelk::testing::WaitForSocket(kPidInfoSocketPath)) << daemon_->ErrorOutput();
    }
    void TearDown() override { EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput(); }

    Answer AskOne(const Query& query) {
        std::vector<Answer> answers;
        EXPECT_TRUE(Ask({query}, answers));
        return answers.empty() ? Answer{} : answers[0];
    }

    std::unique_ptr<ChildProgram> daemon_;
};

// How the socket named in the request gets to the process (or not).
struct Holding {
    const char* name;
    int socket_flags;       // SOCK_CLOEXEC: the socket is gone after an exec
    bool execs;             // the process runs sleep; else it stays this program
    int moved_to;           // the descriptor number it ends up at (-1: kept)
    bool ask_other_socket;  // ask about a socket the process never had
    IdentityStatus expected;
};

void PrintTo(const Holding& holding, std::ostream* out) { *out << holding.name; }

class SocketHolding : public ConnectionRequests, public ::testing::WithParamInterface<Holding> {};

std::string ThisProgram() {
    char path[PATH_MAX] = {};
    return realpath("/proc/self/exe", path) != nullptr ? path : "";
}

TEST_P(SocketHolding, NamesTheProcessOnlyWhileItHoldsTheSocketCloseOnExec) {
    const Holding& holding = GetParam();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | holding.socket_flags, 0, pair), 0);
    TargetOptions options;
    if (!holding.execs) options.argv.clear();
    const int moved_to = holding.moved_to;
    options.prepare = [&pair, moved_to] {
        if (moved_to < 0) return true;
        // Fill the free slots of the table below moved_to, so that the
        // socket lies beyond every descriptor the daemon looks at; open ones
        // stay (the target's own pipe among them, whose end tells the test
        // that this is done).
        struct rlimit limit = {static_cast<rlim_t>(moved_to) + 16,
                               static_cast<rlim_t>(moved_to) + 16};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        int null = open("/dev/null", O_RDONLY);
        for (int fd = 3; fd < moved_to; ++fd) {
            if (fcntl(fd, F_GETFD) < 0 && dup2(null, fd) < 0) return false;
        }
        return dup3(pair[0], moved_to, O_CLOEXEC) == moved_to && close(pair[0]) == 0;
    };
    Target target(options);
    ASSERT_TRUE(target.WaitExec());
    // A socket made after the fork: the process never had it.
    int later[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, later), 0);
    const uint64_t inode = SocketInode(holding.ask_other_socket ? later[0] : pair[0]);
    ASSERT_NE(inode, 0u);
    close(pair[0]);
    close(later[0]);
    close(later[1]);

    Answer answer = AskOne(ConnectionQuery(target.pid(), inode));
    EXPECT_EQ(answer.status, Status(holding.expected)) << answer;
    if (holding.expected == IdentityStatus::kIdentified) {
        EXPECT_EQ(answer.exe_path, holding.execs ? SleepPath() : ThisProgram());
    } else {
        EXPECT_EQ(answer.exe_path, "");
        EXPECT_EQ(answer.app_id, "");
    }
    close(pair[1]);
}

// A socket kept across an exec is held without close-on-exec: the program
// that holds it then is not the one that connected.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketHolding,
    ::testing::Values(
        Holding{"HeldCloseOnExec", SOCK_CLOEXEC, false, -1, false, IdentityStatus::kIdentified},
        Holding{"KeptAcrossExec", 0, true, -1, false, IdentityStatus::kNoSocket},
        Holding{"HeldWithoutCloseOnExec", 0, false, -1, false, IdentityStatus::kNoSocket},
        Holding{"ClosedOnExec", SOCK_CLOEXEC, true, -1, false, IdentityStatus::kNoSocket},
        Holding{"NeverHeld", SOCK_CLOEXEC, false, -1, true, IdentityStatus::kNoSocket},
        Holding{"BeyondTheScanBound", SOCK_CLOEXEC, false,
                static_cast<int>(zelk::pidinfod::kMaxDescriptorsScanned) + 8, false,
                IdentityStatus::kNoSocket}),
    [](const ::testing::TestParamInfo<Holding>& info) { return std::string(info.param.name); });

// Without a socket inode the check is left out; an unknown pid is no process.
TEST_F(ConnectionRequests, InodeZeroLeavesTheSocketCheckOut) {
    Target target;
    ASSERT_TRUE(target.WaitExec());
    Answer answer = AskOne(ConnectionQuery(target.pid(), 0));
    EXPECT_EQ(answer, (Answer{Status(IdentityStatus::kIdentified), SleepPath(),
                              GetQuorvaneApplicationId(target.pid())}));
    target.Stop();
    answer = AskOne(ConnectionQuery(target.pid(), 0));
    EXPECT_EQ(answer, (Answer{Status(IdentityStatus::kNoProcess), "", ""}));
}

// The connecting process exits and its pid goes to a new process, which
// does not hold the socket: the pid is not taken for the connection's.
TEST_F(ConnectionRequests, APidGivenToAnotherProcessIsNotTheConnection) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const uint64_t inode = SocketInode(pair[0]);
    TargetOptions stays;
    stays.argv.clear();
    Target first(stays);
    ASSERT_TRUE(first.WaitExec());
    close(pair[0]);
    const pid_t pid = first.pid();
    ASSERT_EQ(AskOne(ConnectionQuery(pid, inode)).status, Status(IdentityStatus::kIdentified));

    first.Stop();
    EXPECT_EQ(AskOne(ConnectionQuery(pid, inode)).status, Status(IdentityStatus::kNoProcess));

    FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    ASSERT_NE(last, nullptr) << "needs its own PID namespace (ZELK_NS_PID=1)";
    std::fprintf(last, "%d", pid - 1);
    std::fclose(last);
    Target second(stays);
    ASSERT_EQ(second.pid(), pid) << "the pid was not handed out again";
    ASSERT_TRUE(second.WaitExec());
    Answer answer = AskOne(ConnectionQuery(pid, inode));
    EXPECT_EQ(answer, (Answer{Status(IdentityStatus::kNoSocket), "", ""}));
    close(pair[1]);
}

// Both kinds pipelined on one connection, with values that are neither a
// pid nor the tag, cut into sends at odd places: every request gets the
// reply of its own kind, in order.
TEST_F(ConnectionRequests, BothKindsShareOneStream) {
    Target target;
    ASSERT_TRUE(target.WaitExec());
    IdentityClient client;
    ASSERT_TRUE(client.connected());
    const uint64_t own_inode = SocketInode(client.fd());  // held by this process
    const std::string self_exe = GetPidExePath(getpid());
    const std::string self_app = GetQuorvaneApplicationId(getpid());
    const std::string target_app = GetQuorvaneApplicationId(target.pid());
    const int identified = Status(IdentityStatus::kIdentified);

    struct Case {
        Query query;
        Answer expected;
    };
    const std::vector<Case> cases = {
        {ProcessQuery(getpid()), {-1, self_exe, self_app}},
        {ConnectionQuery(getpid(), own_inode), {identified, self_exe, self_app}},
        {ProcessQuery(0), {-1, "", ""}},
        {ConnectionQuery(target.pid(), own_inode), {Status(IdentityStatus::kNoSocket), "", ""}},
        {ProcessQuery(-5), {-1, "", ""}},
        {ProcessQuery(INT_MIN), {-1, "", ""}},
        {ConnectionQuery(target.pid(), 0), {identified, SleepPath(), target_app}},
        {ConnectionQuery(-1, 0), {Status(IdentityStatus::kNoProcess), "", ""}},
        {ProcessQuery(target.pid()), {-1, SleepPath(), target_app}},
    };
    std::vector<Query> queries;
    for (const Case& c : cases) queries.push_back(c.query);
    const std::string bytes = zelk::testing::Encode(queries);
    for (size_t at = 0, cut = 3; at < bytes.size(); at += cut, cut = cut % 7 + 2) {
        ASSERT_TRUE(client.Send(bytes.data() + at, std::min(cut, bytes.size() - at)));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        Answer answer;
        ASSERT_TRUE(client.Read(cases[i].query.with_status, answer)) << i;
        EXPECT_EQ(answer, cases[i].expected) << "request " << i;
    }
}

}  // namespace
