// SPDX-License-Identifier: LGPL-2.1-or-later
// Why the real identity daemon cannot serve a benchmark, said the way a
// user can act on.
#ifndef ZELK_BENCH_DAEMON_CHECK_H
#define ZELK_BENCH_DAEMON_CHECK_H

#include <string>

namespace zelk::bench {

// Empty when the daemon at path can be started here (this process runs as
// root and path is executable); otherwise what keeps it from starting.
std::string WhyDaemonCannotStart(const char* path);

}  // namespace zelk::bench

#endif  // ZELK_BENCH_DAEMON_CHECK_H
