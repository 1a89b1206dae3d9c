#include "log_limit.h"

#include <syslog.h>
#include <time.h>

#include <string>

#include "common/log.h"

namespace zelk::pidinfod {
namespace {

struct Window {
    time_t start = 0;
    int logged = 0;
    unsigned long suppressed = 0;
};
Window g_window;

time_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void LimitedSink(int priority, const std::string& message) {
    time_t now = Now();
    if (g_window.start == 0 || now - g_window.start >= kLogWindowSeconds) {
        if (g_window.suppressed > 0) {
            syslog(LOG_WARNING, "%lu log messages suppressed in the last %d s",
                   g_window.suppressed, kLogWindowSeconds);
        }
        g_window = Window{now, 0, 0};
    }
    if (g_window.logged >= kLogBurst) {
        ++g_window.suppressed;
        return;
    }
    ++g_window.logged;
    syslog(priority, "%s", message.c_str());
}

}  // namespace

void LimitLibraryLog() {
    SetLogSink(LimitedSink);
}

}  // namespace zelk::pidinfod
