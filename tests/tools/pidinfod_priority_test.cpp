// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's event loop serves root and the broker users first, and other
// users fairly among themselves. The loop runs in a child process with a
// reply function that records the order in which it answers, so the test
// checks that order, not timings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/owned_fd.h"
#include "listener.h"
#include "server.h"
#include "support/scratch_dir.h"

namespace {

using zelk::OwnedFd;
using zelk::pidinfod::Asker;
using zelk::pidinfod::Request;
using zelk::pidinfod::Server;

constexpr uid_t kFirstUser = 65534;
constexpr uid_t kSecondUser = 65533;
constexpr uid_t kBrokerUser = 65532;
constexpr int kConnectionsPerUser = 3;
constexpr int kRequestsPerConnection = 40;
// Request "pids" tell requests apart: connection * 1000 + sequence number.
constexpr int32_t kEarlyRequest = 1;
constexpr int32_t kLateRequest = 2;
// The late privileged request is sent while this many other answers are given.
constexpr size_t kLateAfterOtherAnswers = 10;

struct Record {
    uint32_t uid;
    int32_t pid;
};

// State of the server's child process, for the reply function.
int g_record_fd = -1;
int g_late_fd = -1;
size_t g_other_answers = 0;
size_t g_answers = 0;
size_t g_expected = 0;

std::string RecordingReply(const Request& request, const Asker& asker) {
    const Record record{static_cast<uint32_t>(asker.uid), request.pid};
    if (write(g_record_fd, &record, sizeof record) != sizeof record) _exit(3);
    if (!asker.privileged && ++g_other_answers == kLateAfterOtherAnswers) {
        if (send(g_late_fd, &kLateRequest, sizeof kLateRequest, MSG_NOSIGNAL) < 0) _exit(4);
    }
    if (++g_answers == g_expected) raise(SIGTERM);  // blocked: the loop ends after this pass
    return std::string("\0\0", 2);
}

// Connects to path with the effective uid set to uid, which the daemon sees.
OwnedFd ConnectAs(const std::string& path, uid_t uid) {
    if (seteuid(uid) != 0) return OwnedFd();
    OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        fd.reset();
    }
    if (seteuid(0) != 0) _exit(5);
    return fd;
}

bool SendInt(int fd, int32_t value) {
    return send(fd, &value, sizeof value, MSG_NOSIGNAL) == sizeof value;
}

class Priority : public ::testing::TestWithParam<uid_t> {};

// Two other users pipeline on three connections each; the privileged client
// has one request in before the loop starts and sends another while the
// others are being answered.
TEST_P(Priority, PrivilegedRequestsOvertakeOthersWhoStayFair) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
    const uid_t privileged = GetParam();
    zelk::testing::ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    zelk::pidinfod::Listener listener;
    std::string error;
    ASSERT_TRUE(zelk::pidinfod::BindListener(dir.At("socket"), listener, error)) << error;

    std::vector<OwnedFd> others;
    std::map<int32_t, uid_t> owner_of_connection;
    for (uid_t uid : {kFirstUser, kSecondUser}) {
        for (int i = 0; i < kConnectionsPerUser; ++i) {
            const int32_t connection = static_cast<int32_t>(others.size()) + 1;
            others.push_back(ConnectAs(listener.path, uid));
            ASSERT_TRUE(others.back().valid());
            owner_of_connection[connection] = uid;
            for (int k = 0; k < kRequestsPerConnection; ++k) {
                ASSERT_TRUE(SendInt(others.back().get(), connection * 1000 + k));
            }
        }
    }
    OwnedFd first = ConnectAs(listener.path, privileged);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(SendInt(first.get(), kEarlyRequest));

    int records[2];
    ASSERT_EQ(pipe2(records, O_CLOEXEC), 0);
    const size_t total = others.size() * kRequestsPerConnection + 2;
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(records[0]);
        g_record_fd = records[1];
        g_late_fd = first.get();
        g_expected = total;
        Server loop(listener, RecordingReply, {kBrokerUser});
        std::string failure;
        _exit(loop.Init(failure) && loop.Run(failure) ? 0 : 2);
    }
    close(records[1]);
    std::vector<Record> order;
    Record record;
    while (read(records[0], &record, sizeof record) == sizeof record) order.push_back(record);
    close(records[0]);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(order.size(), total);

    // The request in before the loop started is answered first.
    EXPECT_EQ(order[0].uid, privileged);
    EXPECT_EQ(order[0].pid, kEarlyRequest);
    // The late one waits for at most kOtherAnswersPerCheck other answers
    // after the one during which it was sent.
    size_t sent_during = 0, answered_at = 0, others_seen = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].uid != privileged && ++others_seen == kLateAfterOtherAnswers) sent_during = i;
        if (order[i].pid == kLateRequest) answered_at = i;
    }
    ASSERT_GT(answered_at, sent_during);
    EXPECT_LE(answered_at - sent_during - 1, Server::kOtherAnswersPerCheck);

    // Among the others: the users alternate in turns, each turn giving at
    // most one answer per connection, until either user is done.
    std::map<uid_t, int> left = {{kFirstUser, kConnectionsPerUser * kRequestsPerConnection},
                                 {kSecondUser, kConnectionsPerUser * kRequestsPerConnection}};
    std::set<int32_t> in_turn;
    uid_t turn_of = 0;
    for (const Record& answer : order) {
        if (answer.uid == privileged) continue;
        if (left[kFirstUser] == 0 || left[kSecondUser] == 0) break;
        const int32_t connection = answer.pid / 1000;
        EXPECT_EQ(owner_of_connection[connection], answer.uid) << answer.pid;
        if (answer.uid != turn_of) {
            turn_of = answer.uid;
            in_turn.clear();
        }
        EXPECT_TRUE(in_turn.insert(connection).second)
            << "connection " << connection << " answered twice in one turn";
        EXPECT_LE(in_turn.size(), Server::kAnswersPerUserTurn);
        --left[answer.uid];
    }
}

INSTANTIATE_TEST_SUITE_P(RootAndBroker, Priority, ::testing::Values(0u, kBrokerUser),
                         [](const ::testing::TestParamInfo<uid_t>& info) {
                             return info.param == 0 ? std::string("Root")
                                                    : std::string("BrokerUser");
                         });

}  // namespace
