// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps the daemon's system-log output bounded: any local user can make it
// look up processes whose executable cannot be read, and each such lookup
// would otherwise add a log line.
#ifndef ZELK_PIDINFOD_LOG_LIMIT_H
#define ZELK_PIDINFOD_LOG_LIMIT_H

namespace zelk::pidinfod {

// Routes the library's log messages through a limit: at most kLogBurst lines
// per kLogWindowSeconds go out; the rest are counted and reported as one line
// when the next window starts. They go to syslog, or to standard error (one
// line each) when to_stderr is set.
constexpr int kLogBurst = 10;
constexpr int kLogWindowSeconds = 60;
void LimitLibraryLog(bool to_stderr);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_LOG_LIMIT_H
