// SPDX-License-Identifier: LGPL-2.1-or-later
// Messages deferred on a thread reach the sink only when replayed, in
// order; deferrals nest.
#include "common/log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <thread>

#include "support/log_capture.h"

namespace {

using zelk::testing::LogLine;

TEST(DeferredLog, KeepsMessagesUntilReplayedInOrder) {
    zelk::testing::LogCapture sink;
    std::vector<zelk::DeferredMessage> outer;
    std::vector<zelk::DeferredMessage> inner;
    {
        zelk::DeferredLog deferred(outer);
        zelk::LogMessage(LOG_ERR, "first %d", 1);
        {
            zelk::DeferredLog nested(inner);
            zelk::LogMessage(LOG_INFO, "nested");
        }
        zelk::LogMessage(LOG_WARNING, "second");
    }
    // Another thread's messages are not this thread's deferral's.
    std::thread([] { zelk::LogMessage(LOG_NOTICE, "other thread"); }).join();
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_NOTICE, "other thread"}}));
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].text, "nested");

    zelk::ReplayDeferred(outer);
    EXPECT_EQ(sink.lines(),
              (std::vector<LogLine>{
                  {LOG_NOTICE, "other thread"}, {LOG_ERR, "first 1"}, {LOG_WARNING, "second"}}));
}

}  // namespace
