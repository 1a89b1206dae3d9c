// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a program (such as the real process-information daemon) as a child of
// the test, with its standard error kept in a file for the test to read.
#ifndef ZELK_TESTS_CHILD_PROGRAM_H
#define ZELK_TESTS_CHILD_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelk::testing {

struct SpawnOptions {
    uid_t uid = 0;            // run as this user (and group of the same number)
    int activated_fd = -1;    // pass as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID
    std::string output_file;  // when set, standard output goes to this file (truncated)
};

class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string>& argv, SpawnOptions options = {});
    ~ChildProgram();  // kills the program if it still runs
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for the program to end; returns its exit code, or -1 when it was
    // killed by a signal or did not end within timeout (it is then killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends SIGTERM, then Wait().
    int Terminate();
    // Everything the program wrote to standard error so far.
    std::string ErrorOutput() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string error_file_;
};

// Tries to connect to the UNIX socket at path until it succeeds or timeout
// passes.
bool WaitForSocket(const std::string& path,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zelk::testing

#endif  // ZELK_TESTS_CHILD_PROGRAM_H
