// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log_limit.h"

#include <syslog.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "common/log.h"

namespace zelk::pidinfod {
namespace {

// One fixed window of kLogWindowSeconds. A start of 0 means no window has begun yet; logged counts
// lines let out in the window and suppressed counts lines dropped.
struct Window {
    time_t start = 0;
    int logged = 0;
    unsigned long suppressed = 0;
};
Window g_window;
bool g_to_stderr = false;

void Emit(int priority, const char* text) {
    if (g_to_stderr) {
        std::fprintf(stderr, "%s\n", text);
    } else {
        syslog(priority, "%s", text);
    }
}

// Monotonic seconds, so a change of the wall clock cannot stretch or cut short a window.
time_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void LimitedSink(int priority, const std::string& message) {
    time_t now = Now();
    // A window only rolls over when a message arrives, so the count is reported just before that
    // next message; e.g. 15 messages in one window give 10 lines, then later "5 log messages
    // suppressed in the last 60 s".
    if (g_window.start == 0 || now - g_window.start >= kLogWindowSeconds) {
        if (g_window.suppressed > 0) {
            std::string note = std::to_string(g_window.suppressed) +
                               " log messages suppressed in the last " +
                               std::to_string(kLogWindowSeconds) + " s";
            Emit(LOG_WARNING, note.c_str());
        }
        g_window = Window{now, 0, 0};
    }
    if (g_window.logged >= kLogBurst) {
        ++g_window.suppressed;
        return;
    }
    ++g_window.logged;
    Emit(priority, message.c_str());
}

}  // namespace

void LimitLibraryLog(bool to_stderr) {
    g_to_stderr = to_stderr;
    SetLogSink(LimitedSink);
}

}  // namespace zelk::pidinfod
