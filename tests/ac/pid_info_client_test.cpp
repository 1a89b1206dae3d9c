// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's query to the process-information daemon, against fake
// daemons on "/tmp/.zelk.dom" (run in the private namespace).
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ac/pid_info_client.h"
#include "support/fake_pid_info_daemon.h"

namespace {

using zelk::testing::FakeAnswer;
using zelk::testing::FakePidInfoDaemon;
using zelk::testing::PidInfoReply;

constexpr uid_t kNobody = 65534;
// Generous bound for a call that must return after one time-out, not hang.
constexpr auto kReturnBound = std::chrono::milliseconds(zelk::kPidInfoTimeoutMs + 2000);

struct Query {
    int result;
    std::string exe_path = "unchanged-exe";
    std::string app_id = "unchanged-id";
    std::chrono::milliseconds elapsed{0};
};

Query Ask(int pid) {
    Query q{0};
    auto start = std::chrono::steady_clock::now();
    q.result = get_pid_info(pid, q.exe_path, q.app_id);
    q.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return q;
}

// Ask() with standard error captured into ret_errors.
Query AskCapturingErrors(int pid, std::string& ret_errors) {
    ::testing::internal::CaptureStderr();
    Query q = Ask(pid);
    ret_errors = ::testing::internal::GetCapturedStderr();
    return q;
}

// The query could not be sent: -1, strings untouched, no connection kept.
void ExpectNotSent(const Query& q) {
    EXPECT_EQ(q.result, -1);
    EXPECT_EQ(q.exe_path, "unchanged-exe");
    EXPECT_EQ(q.app_id, "unchanged-id");
    EXPECT_EQ(server.fd, -1);
}

class PidInfoClient : public ::testing::Test {
protected:
    void SetUp() override {
        zelk::testing::ResetLibraryConnection();
        // A send on a closed connection must not need SIGPIPE ignored.
        signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override { zelk::testing::ResetLibraryConnection(); }
};

TEST_F(PidInfoClient, FirstQueryConnectsLaterQueriesReuseTheConnection) {
    FakePidInfoDaemon daemon(FakePidInfoDaemon::FromTable(
        {{100, {"/usr/bin/alpha", "org.example.Alpha"}}, {200, {"/usr/bin/beta", ""}}}));
    ASSERT_TRUE(daemon.listening());

    Query first = Ask(100);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.exe_path, "/usr/bin/alpha");
    EXPECT_EQ(first.app_id, "org.example.Alpha");
    const int fd = server.fd;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(server.addr.sun_family, AF_UNIX);
    char expected_path[sizeof server.addr.sun_path] = "/tmp/.zelk.dom";
    EXPECT_EQ(std::memcmp(server.addr.sun_path, expected_path, sizeof expected_path), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    Query second = Ask(200);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.exe_path, "/usr/bin/beta");
    EXPECT_EQ(second.app_id, "");
    Query unknown = Ask(300);
    EXPECT_EQ(unknown.exe_path, "");
    EXPECT_EQ(unknown.app_id, "");

    EXPECT_EQ(server.fd, fd);
    EXPECT_EQ(daemon.connections(), 1);
    EXPECT_EQ(daemon.queries(), 3);
}

// Each answer is followed by the daemon closing the connection: the next
// send fails (without SIGPIPE) and the query reconnects once.
TEST_F(PidInfoClient, ReconnectsAfterTheDaemonClosedTheConnection) {
    FakePidInfoDaemon daemon([](int pid) {
        FakeAnswer answer{PidInfoReply("/bin/p" + std::to_string(pid), "")};
        answer.close_after = true;
        return answer;
    });
    ASSERT_TRUE(daemon.listening());
    for (int pid = 1; pid <= 3; ++pid) {
        Query q = Ask(pid);
        EXPECT_EQ(q.result, 0);
        EXPECT_EQ(q.exe_path, "/bin/p" + std::to_string(pid));
        // Let the daemon's close reach this end before the next send.
        struct pollfd closed = {server.fd, POLLRDHUP, 0};
        EXPECT_EQ(poll(&closed, 1, 5000), 1);
    }
    EXPECT_EQ(daemon.connections(), 3);
    EXPECT_EQ(daemon.queries(), 3);
}

TEST_F(PidInfoClient, WithoutDaemonEveryQueryFailsAndTriesAgain) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string errors;
        ExpectNotSent(AskCapturingErrors(100, errors));
        EXPECT_EQ(errors, "connect_server connect(): No such file or directory\n");
    }
}

struct ReplyCase {
    const char* name;
    std::string reply;  // sent as one piece; empty: close without answering
    std::string exe_path;
    std::string app_id;
    bool keeps_connection;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class PidInfoReplies : public PidInfoClient, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PidInfoReplies, AreUsedOnlyWhenWellFormed) {
    const ReplyCase& c = GetParam();
    FakePidInfoDaemon daemon([&c](int) {
        FakeAnswer answer{c.reply};
        answer.close_after = c.reply.empty();
        return answer;
    });
    ASSERT_TRUE(daemon.listening());
    Query q = Ask(42);
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.exe_path, c.exe_path);
    EXPECT_EQ(q.app_id, c.app_id);
    EXPECT_EQ(server.fd >= 0, c.keeps_connection);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cases, PidInfoReplies,
    ::testing::Values(
        ReplyCase{"PathAndId", "/usr/bin/a\0org.a\0"s, "/usr/bin/a", "org.a", true},
        ReplyCase{"PathOnly", "/usr/bin/a\0"s, "/usr/bin/a", "", true},
        ReplyCase{"ThirdStringIgnored", "/usr/bin/a\0org.a\0extra\0"s, "/usr/bin/a", "org.a", true},
        ReplyCase{"BothEmpty", "\0\0"s, "", "", true},
        ReplyCase{"NoFinalNul", "/usr/bin/a\0org.a"s, "unchanged-exe", "unchanged-id", false},
        ReplyCase{"NoNulAtAll", "/usr/bin/a"s, "unchanged-exe", "unchanged-id", false},
        ReplyCase{"ThirdStringWithoutNul", "/a\0b\0c"s, "unchanged-exe", "unchanged-id", false},
        ReplyCase{"EndOfStream", "", "unchanged-exe", "unchanged-id", false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Anyone can bind the socket path while the daemon is down; only a daemon
// running as root is believed.
TEST_F(PidInfoClient, RefusesDaemonNotRunningAsRoot) {
    FakePidInfoDaemon::Options options;
    options.listen_uid = kNobody;
    FakePidInfoDaemon impostor(
        [](int) { return FakeAnswer{PidInfoReply("/usr/bin/trusted", "org.trusted")}; }, options);
    ASSERT_TRUE(impostor.listening());

    std::string errors;
    ExpectNotSent(AskCapturingErrors(100, errors));
    EXPECT_NE(errors.find("uid 65534"), std::string::npos) << errors;
    // The request itself never reached the impostor.
    usleep(20000);
    EXPECT_EQ(impostor.queries(), 0);
}

TEST_F(PidInfoClient, DaemonThatNeverAnswersTimesOut) {
    FakePidInfoDaemon daemon([](int) {
        FakeAnswer silence;
        silence.send = false;
        return silence;
    });
    ASSERT_TRUE(daemon.listening());
    Query q = Ask(100);
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.exe_path, "unchanged-exe");
    EXPECT_EQ(q.app_id, "unchanged-id");
    EXPECT_EQ(server.fd, -1);
    EXPECT_LT(q.elapsed, kReturnBound);
}

// A daemon that takes no connections fills its backlog; connecting must not
// block either.
TEST_F(PidInfoClient, DaemonThatNeverAcceptsTimesOut) {
    FakePidInfoDaemon::Options options;
    options.backlog = 0;
    options.accept_connections = false;
    FakePidInfoDaemon daemon([](int) { return FakeAnswer{PidInfoReply("/x", "")}; }, options);
    ASSERT_TRUE(daemon.listening());
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string errors;
        Query q = AskCapturingErrors(100, errors);
        EXPECT_EQ(q.exe_path, "unchanged-exe");
        EXPECT_EQ(server.fd, -1);
        EXPECT_LT(q.elapsed, kReturnBound);
    }
}

// An answer that arrives after the time-out belongs to the query that gave
// up; it must never be read as the answer to the next one.
TEST_F(PidInfoClient, LateReplyIsNeverTakenForTheNextQuery) {
    FakePidInfoDaemon daemon([](int pid) {
        FakeAnswer answer{PidInfoReply("/usr/bin/p" + std::to_string(pid), "")};
        if (pid == 1) answer.delay_ms = zelk::kPidInfoTimeoutMs + 100;
        return answer;
    });
    ASSERT_TRUE(daemon.listening());
    Query late = Ask(1);
    EXPECT_EQ(late.exe_path, "unchanged-exe");
    Query next = Ask(2);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.exe_path, "/usr/bin/p2");
    // Once the late answer has surely arrived, queries still get their own.
    usleep(1000 * (zelk::kPidInfoTimeoutMs + 100));
    EXPECT_EQ(Ask(3).exe_path, "/usr/bin/p3");
}

}  // namespace
