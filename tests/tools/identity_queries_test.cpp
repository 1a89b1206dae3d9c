// SPDX-License-Identifier: LGPL-2.1-or-later
// The admin tool's identity questions, against a stand-in daemon on the
// fixed socket: a question the daemon holds up delays no other one, and
// every answer comes from the event loop. Runs in a private namespace.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <map>
#include <string>
#include <vector>

#include "identity_queries.h"
#include "support/fake_pid_info_daemon.h"

namespace {

using zelk::testing::FakeAnswer;
using zelk::testing::FakePidInfoDaemon;
using zelk::tool::IdentityAnswer;
using zelk::tool::IdentityQueries;

struct Answer {
    int result = 0;
    std::string exe;
    std::string app_id;
};

class IdentityQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sd_event_new(&event_), 0);
        // However the queries behave, the loop ends within seconds.
        ASSERT_GE(sd_event_add_time_relative(
                      event_, nullptr, CLOCK_MONOTONIC, 5 * 1000 * 1000, 0,
                      [](sd_event_source* source, uint64_t, void*) {
                          return sd_event_exit(sd_event_source_get_event(source), 1);
                      },
                      nullptr),
                  0);
    }
    void TearDown() override { sd_event_unref(event_); }

    // Records the answer for pid; ends the loop once expected answers are in.
    IdentityAnswer Record(int pid, size_t expected) {
        return [this, pid, expected](int result, std::string exe, std::string app_id) {
            order_.push_back(pid);
            answers_[pid] = {result, std::move(exe), std::move(app_id)};
            if (order_.size() == expected) sd_event_exit(event_, 0);
        };
    }

    sd_event* event_ = nullptr;
    std::vector<int> order_;
    std::map<int, Answer> answers_;
};

TEST_F(IdentityQueriesTest, AHeldQuestionHoldsUpNoOther) {
    FakePidInfoDaemon daemon([](int pid) {
        FakeAnswer answer;
        answer.send = pid != 1;  // pid 1 is never answered
        answer.bytes = zelk::testing::PidInfoReply("/bin/p" + std::to_string(pid), "app");
        return answer;
    });
    ASSERT_TRUE(daemon.listening());
    IdentityQueries queries(event_);
    // More questions than run at once: the rest wait their turn.
    const int count = static_cast<int>(IdentityQueries::kMaxRunning) + 8;
    for (int pid = 1; pid <= count; ++pid) queries.Ask(pid, Record(pid, count));
    ASSERT_EQ(sd_event_loop(event_), 0) << order_.size() << " answers";

    EXPECT_EQ(order_.back(), 1);  // the held question ends last, at its time limit
    EXPECT_EQ(answers_[1].result, 0);
    EXPECT_EQ(answers_[1].exe, "");
    for (int pid = 2; pid <= count; ++pid) {
        EXPECT_EQ(answers_[pid].exe, "/bin/p" + std::to_string(pid));
        EXPECT_EQ(answers_[pid].app_id, "app");
    }
}

TEST_F(IdentityQueriesTest, WithoutDaemonTheAnswerIsAFailureFromTheLoop) {
    IdentityQueries queries(event_);
    queries.Ask(7, Record(7, 1));
    EXPECT_TRUE(order_.empty());  // not answered from within Ask
    ASSERT_EQ(sd_event_loop(event_), 0);
    EXPECT_EQ(answers_[7].result, -1);
    EXPECT_EQ(answers_[7].exe, "");
}

}  // namespace
