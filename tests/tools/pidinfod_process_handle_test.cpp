// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's hold on a process: it must tell the process it was opened
// for from a later one that got the same pid.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "process_handle.h"

namespace {

using zelk::pidinfod::ProcessHandle;
using zelk::pidinfod::TracerOf;

pid_t StartSleeper() {
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

pid_t VanishedPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ProcessHandle, NamesNoProcess) {
    ProcessHandle handle;
    EXPECT_FALSE(handle.Open(0));
    EXPECT_FALSE(handle.Open(-1));
    EXPECT_FALSE(handle.Open(VanishedPid()));

    std::atomic<pid_t> thread_id{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        thread_id = static_cast<pid_t>(syscall(SYS_gettid));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (thread_id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(handle.Open(thread_id));
    done = true;
    thread.join();
}

// A zombie still holds its pid: it counts as alive until it is reaped.
TEST(ProcessHandle, AliveUntilReaped) {
    pid_t child = StartSleeper();
    ASSERT_GT(child, 0);
    ProcessHandle handle;
    ASSERT_TRUE(handle.Open(child));
    EXPECT_TRUE(handle.StillAlive());
    kill(child, SIGKILL);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(handle.StillAlive());
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(handle.StillAlive());
}

// In a private pid namespace the next pid can be chosen, so the pid of a
// process that ended is given to a new one on purpose. Runs as the
// namespace's first process; the exit status tells what failed.
int ReusedPidInNamespace() {
    pid_t first = StartSleeper();
    ProcessHandle handle;
    if (first <= 0 || !handle.Open(first) || !handle.StillAlive()) return 10;
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!last) return 11;
    std::fprintf(last, "%d", first - 1);
    std::fclose(last);
    pid_t second = StartSleeper();
    if (second != first) return 12;
    int result = handle.StillAlive() ? 13 : 0;
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    return result;
}

constexpr int kNoPidNamespace = 77;

TEST(ProcessHandle, TellsAReusedPidApart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
    pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(kNoPidNamespace);
        pid_t init = fork();
        if (init == 0) _exit(ReusedPidInNamespace());
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoPidNamespace) GTEST_SKIP() << "no pid namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TracerOf, UntracedAndGone) {
    EXPECT_EQ(TracerOf(getpid()), 0);
    EXPECT_EQ(TracerOf(VanishedPid()), -1);
}

}  // namespace
