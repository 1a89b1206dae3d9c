// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile clients of the process-information daemon, for the fairness tests
// and the attack benchmark: a process that keeps many connections busy with
// pipelined requests, and connections opened and left idle.
#ifndef ZELK_TESTS_DAEMON_LOAD_H
#define ZELK_TESTS_DAEMON_LOAD_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/owned_fd.h"

namespace zelk::testing {

// A forked process running as uid that opens `connections` connections to
// the socket at path and keeps every one of them full: whenever a socket
// takes more, it sends another batch of requests for pid (0: for itself,
// which the daemon answers any user about), and it reads and drops every
// reply; it goes on with the rest when the daemon closes some.
// Killed when the object goes away.
class PipeliningAttacker {
public:
    PipeliningAttacker(const std::string& path, uid_t uid, int connections, int pid);
    ~PipeliningAttacker();
    PipeliningAttacker(const PipeliningAttacker&) = delete;
    PipeliningAttacker& operator=(const PipeliningAttacker&) = delete;

    // Waits until the attack runs: every connection was made, and replies
    // arrived as many times as there are connections. False when that did
    // not happen in time.
    bool WaitRunning(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    OwnedFd ready_;  // the child writes one byte here once it runs
};

// A forked process running as uid that opens `connections` connections to
// the socket at path and leaves them idle, until the object goes away.
class IdleHolder {
public:
    IdleHolder(const std::string& path, uid_t uid, int connections);
    ~IdleHolder();
    IdleHolder(const IdleHolder&) = delete;
    IdleHolder& operator=(const IdleHolder&) = delete;

    // How many connections the process opened (-1 when it failed).
    int opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int opened_ = -1;
};

// Opens up to count connections to the socket at path from this process and
// leaves them idle. Returns the connected ones.
std::vector<OwnedFd> OpenIdleConnections(const std::string& path, int count);

// True when the daemon still keeps fd open: the connection has not been
// closed from the other end.
bool StillOpen(int fd);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_DAEMON_LOAD_H
