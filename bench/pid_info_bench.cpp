// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of learning who a process is through the process-information daemon,
// against a bare 4-byte echo over a UNIX socket measured in the same run; and
// the daemon's whole answer for one process against its two /proc readers.
//
// Needs root and the daemon socket path to itself; run it in the private
// namespaces of the tests, where PID 1 shares the benchmark's view of the
// files, as the daemon's check of executables needs:
//   ZELK_NS_PID=1 tests/run-in-namespace.sh build/bench/pid_info_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ac/pid_info_client.h"
#include "common/proc_identity.h"
#include "identity_reply.h"
#include "zelk_ac_constants.h"
#include "support/daemon_check.h"

namespace {

int ConnectTo(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadExactly(int fd, void* buffer, size_t size) {
    char* at = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = recv(fd, at, size, 0);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The real daemon, started once for the whole run.
class Daemon {
public:
    Daemon() {
        missing_ = zelk::bench::WhyDaemonCannotStart(ZELK_PIDINFOD_PATH);
        if (!missing_.empty()) return;
        unlink(kPidInfoSocketPath);
        char* argv[] = {const_cast<char*>(ZELK_PIDINFOD_PATH), nullptr};
        const int error = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ);
        if (error != 0) {
            pid_ = -1;
            missing_ = std::string("daemon not started: ") + ZELK_PIDINFOD_PATH + ": " +
                       std::strerror(error);
            return;
        }
        for (int i = 0; i < 2000; ++i) {
            int fd = ConnectTo(kPidInfoSocketPath);
            if (fd >= 0) {
                close(fd);
                ready_ = true;
                return;
            }
            usleep(1000);
        }
        missing_ = std::string("daemon started but not answering on ") + kPidInfoSocketPath +
                   " after 2 s (see its messages above)";
    }
    ~Daemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    // What keeps the daemon from answering, when it does not.
    const std::string& missing() const { return missing_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string missing_;
};

Daemon& TheDaemon() {
    static Daemon daemon;
    return daemon;
}

// Baseline: one 4-byte request and a 4-byte answer from another process over
// a UNIX stream socket; the same two cross-process wake-ups a query needs.
void BM_EchoRoundTrip(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    pid_t echo = fork();
    if (echo == 0) {
        close(pair[0]);
        int value;
        while (ReadExactly(pair[1], &value, sizeof value)) {
            if (send(pair[1], &value, sizeof value, MSG_NOSIGNAL) != sizeof value) break;
        }
        _exit(0);
    }
    close(pair[1]);
    int value = 42;
    for (auto _ : state) {
        send(pair[0], &value, sizeof value, MSG_NOSIGNAL);
        ReadExactly(pair[0], &value, sizeof value);
    }
    close(pair[0]);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime();

// The library's query: get_pid_info on its kept connection to the daemon.
void BM_QueryRoundTrip(benchmark::State& state) {
    if (!TheDaemon().ready()) {
        state.SkipWithError(TheDaemon().missing().c_str());
        return;
    }
    std::string exe_path;
    std::string app_id;
    const int pid = getpid();
    for (auto _ : state) {
        if (get_pid_info(pid, exe_path, app_id) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(exe_path.data());
    }
}
BENCHMARK(BM_QueryRoundTrip)->UseRealTime();

// The daemon's own cost per request: pipelined batches keep it busy, so
// wake-ups are shared by the whole batch.
void BM_DaemonPerRequest(benchmark::State& state) {
    if (!TheDaemon().ready()) {
        state.SkipWithError(TheDaemon().missing().c_str());
        return;
    }
    int fd = ConnectTo(kPidInfoSocketPath);
    const std::vector<int> batch(static_cast<size_t>(state.range(0)), getpid());
    const std::string exe_path = GetPidExePath(getpid());
    const size_t reply_size = exe_path.size() + GetQuorvaneApplicationId(getpid()).size() + 2;
    std::vector<char> replies(reply_size * batch.size());
    for (auto _ : state) {
        send(fd, batch.data(), batch.size() * sizeof(int), MSG_NOSIGNAL);
        if (!ReadExactly(fd, replies.data(), replies.size())) state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    close(fd);
}
BENCHMARK(BM_DaemonPerRequest)->Arg(256)->UseRealTime();

// What the daemon does per request besides its event loop: the two readers.
void BM_ReadersDirectly(benchmark::State& state) {
    const int pid = getpid();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetPidExePath(pid));
        benchmark::DoNotOptimize(GetQuorvaneApplicationId(pid));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadersDirectly);

// The daemon's whole answer to a root client's process request: the two
// readers, with the process held by a pidfd, its executable checked in the
// host's view and before and after, and checked for a tracer.
void BM_DaemonReply(benchmark::State& state) {
    zelk::pidinfod::Request request;
    request.pid = getpid();
    const zelk::pidinfod::Asker asker{0, true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelk::pidinfod::IdentityReply(request, asker));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DaemonReply);

}  // namespace
