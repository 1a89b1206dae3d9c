// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/daemon_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::bench {

// Checks run in order, so a process not running as root gets the root message even when path is
// also missing; an empty string means both checks passed.
std::string WhyDaemonCannotStart(const char* path) {
    if (geteuid() != 0) {
        return "daemon not started: it serves only as root; run this as root through "
               "ZELK_NS_PID=1 tests/run-in-namespace.sh";
    }
    // access tests execute permission and leaves errno set on failure, and that errno is worded
    // into the message.
    if (access(path, X_OK) != 0) {
        return std::string("daemon not found: ") + path + ": " + std::strerror(errno) +
               " (build it, and keep its folder reachable)";
    }
    return "";
}

}  // namespace zelk::bench
