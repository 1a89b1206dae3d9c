// SPDX-License-Identifier: LGPL-2.1-or-later
// Connection requests made without waiting, against a scripted daemon on the
// library's socket that this test drives step by step: answers in order,
// provisional answers while the daemon is late or absent and the final ones
// after, requests sent again after a restart, cancelled requests dropped,
// each request's own time-out, and each user's turn.
// Runs in the test namespace (a private /tmp for the socket).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ac/identity_client.h"
#include "common/identity_protocol.h"
#include "common/owned_fd.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::OwnedFd;
using zelk::identity::SocketRequest;

constexpr uint32_t kUser = 1000;

struct Answer {
    uint64_t id;
    int status;
    std::string exe;
    std::string app_id;
    bool final;
};

void Record(void* data, uint64_t id, int status, const char* exe, const char* app_id, int final) {
    static_cast<std::vector<Answer>*>(data)->push_back({id, status, exe, app_id, final != 0});
}

// The daemon's side, one connection at a time, driven by the test.
class ScriptedDaemon {
public:
    ScriptedDaemon() {
        unlink(kPidInfoSocketPath);
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, kPidInfoSocketPath, sizeof kPidInfoSocketPath - 1);
        EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_.get(), 8), 0);
    }
    ~ScriptedDaemon() { unlink(kPidInfoSocketPath); }

    // Accepts the client's connection if there is none, and reads the
    // requests it sent.
    std::vector<SocketRequest> Read() {
        if (!connection_.valid()) {
            connection_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        std::vector<SocketRequest> requests;
        struct pollfd pfd = {connection_.get(), POLLIN, 0};
        while (poll(&pfd, 1, 100) == 1) {
            SocketRequest request;
            if (recv(connection_.get(), &request, sizeof request, MSG_WAITALL) != sizeof request) {
                break;
            }
            requests.push_back(request);
        }
        return requests;
    }

    void Answer(uint8_t status, const std::string& exe, const std::string& app_id) {
        std::string reply(1, static_cast<char>(status));
        reply += exe;
        reply += '\0';
        reply += app_id;
        reply += '\0';
        ASSERT_EQ(send(connection_.get(), reply.data(), reply.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(reply.size()));
    }

    void Hangup() { connection_.reset(); }

private:
    OwnedFd listener_;
    OwnedFd connection_;
};

class IdentityClientTest : public ::testing::Test {
protected:
    IdentityClientTest() : client_(Record, &answers_) {}

    // Lets the client read what the daemon sent.
    void Pump() {
        struct pollfd pfd = {client_.fd(), static_cast<short>(client_.events()), 0};
        if (pfd.fd >= 0) poll(&pfd, 1, 1000);
        client_.Dispatch();
    }

    std::vector<Answer> answers_;
    zelk::IdentityClient client_;
};

TEST_F(IdentityClientTest, AnswersComeInOrderWithTheirStatus) {
    ScriptedDaemon daemon;
    uint64_t first = 0, second = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 7001, first), 0);
    ASSERT_EQ(client_.Query(kUser, 102, 7002, second), 0);
    const std::vector<SocketRequest> requests = daemon.Read();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].tag, zelk::identity::kSocketRequestTag);
    EXPECT_EQ(requests[0].pid, 101);
    EXPECT_EQ(requests[0].socket_inode, 7001u);
    EXPECT_EQ(requests[1].pid, 102);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/usr/bin/tool", "org.zelk.App");
    daemon.Answer(ZELK_AC_IDENTITY_OTHER_NAMESPACE, "", "org.zelk.Other");
    while (answers_.size() < 2) Pump();
    EXPECT_EQ(answers_[0].id, first);
    EXPECT_EQ(answers_[0].status, ZELK_AC_IDENTITY_IDENTIFIED);
    EXPECT_EQ(answers_[0].exe, "/usr/bin/tool");
    EXPECT_EQ(answers_[0].app_id, "org.zelk.App");
    EXPECT_TRUE(answers_[0].final);
    EXPECT_EQ(answers_[1].id, second);
    EXPECT_EQ(answers_[1].status, ZELK_AC_IDENTITY_OTHER_NAMESPACE);
    EXPECT_EQ(answers_[1].app_id, "org.zelk.Other");
}

TEST_F(IdentityClientTest, ALateDaemonIsToldOnceAndAnsweredLater) {
    ScriptedDaemon daemon;
    uint64_t first = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, first), 0);
    ASSERT_EQ(daemon.Read().size(), 1u);
    // Nothing comes back within the time an answer may take.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(zelk::IdentityClient::kAnswerTimeoutMs + 50));
    client_.Dispatch();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].status, ZELK_AC_IDENTITY_LATE);
    EXPECT_FALSE(answers_[0].final);
    // While it is late, a new request is not waited for.
    uint64_t second = 0;
    EXPECT_EQ(client_.Query(kUser, 102, 2, second), ZELK_AC_IDENTITY_LATE);
    ASSERT_EQ(daemon.Read().size(), 1u);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    daemon.Answer(ZELK_AC_IDENTITY_NO_SOCKET, "", "");
    while (answers_.size() < 3) Pump();
    EXPECT_EQ(answers_[1].id, first);
    EXPECT_TRUE(answers_[1].final);
    EXPECT_EQ(answers_[2].id, second);
    EXPECT_EQ(answers_[2].status, ZELK_AC_IDENTITY_NO_SOCKET);
    // It answers again: the next request is waited for.
    uint64_t third = 0;
    EXPECT_EQ(client_.Query(kUser, 103, 3, third), 0);
}

TEST_F(IdentityClientTest, AnAbsentDaemonIsUnreachableUntilItComes) {
    uint64_t id = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, id), ZELK_AC_IDENTITY_UNREACHABLE);
    EXPECT_EQ(client_.fd(), -1);
    const int wait = client_.timeout_ms();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, zelk::IdentityClient::kReconnectMs + 1);
    ScriptedDaemon daemon;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    client_.Dispatch();
    ASSERT_GE(client_.fd(), 0);
    ASSERT_EQ(daemon.Read().size(), 1u);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    while (answers_.empty()) Pump();
    EXPECT_EQ(answers_[0].id, id);
    EXPECT_TRUE(answers_[0].final);
}

TEST_F(IdentityClientTest, ADaemonThatIsBackIsWaitedForByTheNextRequest) {
    uint64_t before = 0, after = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, before), ZELK_AC_IDENTITY_UNREACHABLE);
    ScriptedDaemon daemon;
    // The request of a connection made once the daemon listens again
    // reconnects, and its host waits for the answer.
    ASSERT_EQ(client_.Query(kUser, 102, 2, after), 0);
    ASSERT_EQ(daemon.Read().size(), 2u);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/b", "");
    while (answers_.size() < 2) Pump();
    EXPECT_EQ(answers_[1].id, after);
    EXPECT_EQ(answers_[1].exe, "/b");
    EXPECT_TRUE(answers_[1].final);
}

TEST_F(IdentityClientTest, UnansweredRequestsGoOutAgainAfterARestart) {
    ScriptedDaemon daemon;
    uint64_t first = 0, second = 0, dropped = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, first), 0);
    ASSERT_EQ(client_.Query(kUser, 102, 2, dropped), 0);
    ASSERT_EQ(client_.Query(kUser, 103, 3, second), 0);
    client_.Cancel(dropped);
    ASSERT_EQ(daemon.Read().size(), 3u);
    daemon.Hangup();
    Pump();
    // The cancelled request is not asked again.
    const std::vector<SocketRequest> again = daemon.Read();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].pid, 101);
    EXPECT_EQ(again[1].pid, 103);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/c", "");
    while (answers_.size() < 2) Pump();
    EXPECT_EQ(answers_[0].id, first);
    EXPECT_EQ(answers_[1].id, second);
    EXPECT_EQ(answers_[1].exe, "/c");
}

TEST_F(IdentityClientTest, ACancelledAnswerIsReadAndDropped) {
    ScriptedDaemon daemon;
    uint64_t first = 0, second = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, first), 0);
    ASSERT_EQ(client_.Query(kUser, 102, 2, second), 0);
    ASSERT_EQ(daemon.Read().size(), 2u);
    client_.Cancel(first);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/b", "");
    while (answers_.empty()) Pump();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].id, second);
    EXPECT_EQ(answers_[0].exe, "/b");
}

TEST_F(IdentityClientTest, AnAnswerToNothingAskedEndsTheConnection) {
    ScriptedDaemon daemon;
    uint64_t id = 0;
    ASSERT_EQ(client_.Query(kUser, 101, 1, id), 0);
    ASSERT_EQ(daemon.Read().size(), 1u);
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/a", "");
    daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/forged", "");
    while (answers_.empty()) Pump();
    EXPECT_EQ(answers_[0].exe, "/a");
    EXPECT_EQ(answers_.size(), 1u);
}

// The daemon keeps answering, but slowly: each request still gets its
// provisional answer a time-out after it was made, and the daemon is not
// taken for late, so that the next request is waited for.
TEST_F(IdentityClientTest, EachRequestIsToldWhenItsOwnTimeOutPassesBehindASlowDaemon) {
    ScriptedDaemon daemon;
    constexpr int kRequests = 4;  // all out at once: one user's turn
    constexpr auto kAnswerEvery = std::chrono::milliseconds(100);
    std::vector<uint64_t> ids(kRequests);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client_.Query(kUser, 101 + i, i, ids[i]), 0);
    ASSERT_EQ(daemon.Read().size(), static_cast<size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        std::this_thread::sleep_for(kAnswerEvery);
        daemon.Answer(ZELK_AC_IDENTITY_IDENTIFIED, "/p" + std::to_string(i), "");
        const size_t finals = static_cast<size_t>(i) + 1;
        auto count_finals = [this] {
            return std::count_if(answers_.begin(), answers_.end(),
                                 [](const Answer& a) { return a.final; });
        };
        while (static_cast<size_t>(count_finals()) < finals) Pump();
    }
    // Answered at 100 and 200 ms: never told. At 300 and 400 ms: told late
    // at 250 ms, then answered.
    for (int i = 0; i < kRequests; ++i) {
        const bool told = std::any_of(answers_.begin(), answers_.end(), [&](const Answer& a) {
            return a.id == ids[i] && !a.final && a.status == ZELK_AC_IDENTITY_LATE;
        });
        EXPECT_EQ(told, i >= 2) << "request " << i;
    }
    uint64_t next = 0;
    EXPECT_EQ(client_.Query(kUser, 200, 1, next), 0);
}

// One user's many requests put at most a turn's worth ahead of another
// user's request; each user's are sent in the order made.
TEST_F(IdentityClientTest, AnotherUsersRequestGoesOutAheadOfOneUsersWave) {
    ScriptedDaemon daemon;
    constexpr uint32_t kOther = 2000;
    constexpr size_t kWave = 3 * zelk::IdentityClient::kInFlightPerUser;
    uint64_t id = 0;
    for (size_t i = 0; i < kWave; ++i) {
        ASSERT_EQ(client_.Query(kUser, static_cast<int32_t>(100 + i), 0, id), 0);
    }
    uint64_t other = 0;
    ASSERT_EQ(client_.Query(kOther, 999, 0, other), 0);
    std::vector<SocketRequest> out = daemon.Read();
    ASSERT_EQ(out.size(), zelk::IdentityClient::kInFlightPerUser + 1);
    EXPECT_EQ(out.back().pid, 999);
    // Answering them lets the user's next ones out, in order.
    std::vector<int32_t> pids;
    for (const SocketRequest& request : out) pids.push_back(request.pid);
    while (pids.size() < kWave + 1) {
        for (size_t i = 0; i < out.size(); ++i) daemon.Answer(ZELK_AC_IDENTITY_NO_SOCKET, "", "");
        const size_t answered = answers_.size() + out.size();
        while (answers_.size() < answered) Pump();
        out = daemon.Read();
        ASSERT_LE(out.size(), zelk::IdentityClient::kInFlightPerUser);
        for (const SocketRequest& request : out) pids.push_back(request.pid);
    }
    std::vector<int32_t> users_order;
    for (int32_t pid : pids) {
        if (pid != 999) users_order.push_back(pid);
    }
    EXPECT_TRUE(std::is_sorted(users_order.begin(), users_order.end()));
    EXPECT_EQ(users_order.size(), kWave);
    EXPECT_EQ(answers_[zelk::IdentityClient::kInFlightPerUser].id, other);
}

}  // namespace
