// SPDX-License-Identifier: LGPL-2.1-or-later
// Latency of a well-behaved client's identity queries while other clients
// attack the process-information daemon: its p50 and p99 in microseconds,
// and how many answers were wrong or missing (the library gives up after
// 250 ms and answers empty). The quiet daemon in the same run is the
// baseline.
//
// Needs root and the daemon socket path to itself; run it in the private
// namespaces of the tests, where PID 1 shares the benchmark's view of the
// files, as the daemon's check of executables needs:
//   ZELK_NS_PID=1 tests/run-in-namespace.sh build/bench/pid_info_attack_bench
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ac/pid_info_client.h"
#include "common/proc_identity.h"
#include "support/child_program.h"
#include "support/daemon_load.h"
#include "support/fake_pid_info_daemon.h"
#include "zelk_ac_constants.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kAttackConnections = 256;

// The real daemon, started afresh for each benchmark so that no attack's
// leftovers weigh on the next.
class Daemon {
public:
    Daemon() {
        if (geteuid() != 0) return;
        unlink(kPidInfoSocketPath);
        program_ = std::make_unique<zelk::testing::ChildProgram>(
            std::vector<std::string>{ZELK_PIDINFOD_PATH});
        ready_ = program_->started() && zelk::testing::WaitForSocket(kPidInfoSocketPath);
    }
    bool Ready(benchmark::State& state) const {
        if (!ready_) state.SkipWithError("daemon not running (needs root in the test namespace)");
        return ready_;
    }

private:
    std::unique_ptr<zelk::testing::ChildProgram> program_;
    bool ready_ = false;
};

// Times every query of this process about itself through the library, on a
// fresh library connection, with a short pause between queries so that they
// arrive at random points of the daemon's work.
void Probe(benchmark::State& state) {
    zelk::testing::ResetLibraryConnection();
    const std::string expected = GetPidExePath(getpid());
    std::vector<double> micros;
    int64_t wrong = 0;
    for (auto _ : state) {
        std::string exe_path;
        std::string app_id;
        auto start = std::chrono::steady_clock::now();
        get_pid_info(getpid(), exe_path, app_id);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        if (exe_path != expected) ++wrong;
        struct timespec pause = {0, 200 * 1000};
        nanosleep(&pause, nullptr);
    }
    zelk::testing::ResetLibraryConnection();
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["wrong"] = static_cast<double>(wrong);
}

void BM_ProbeQuiet(benchmark::State& state) {
    Daemon daemon;
    if (!daemon.Ready(state)) return;
    Probe(state);
}
BENCHMARK(BM_ProbeQuiet)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// 256 connections kept full of pipelined requests by another user (arg 1)
// or by the same user as the probing client (arg 0).
void BM_ProbeUnderPipelining(benchmark::State& state) {
    Daemon daemon;
    if (!daemon.Ready(state)) return;
    const uid_t uid = state.range(0) ? kNobody : 0;
    zelk::testing::PipeliningAttacker attacker(kPidInfoSocketPath, uid, kAttackConnections,
                                               getpid());
    if (!attacker.WaitRunning()) {
        state.SkipWithError("the attacker did not get going");
        return;
    }
    Probe(state);
}
BENCHMARK(BM_ProbeUnderPipelining)
    ->ArgName("other_user")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// 256 idle connections of the probing client's own user, opened first.
void BM_ProbeBesideIdleHolder(benchmark::State& state) {
    Daemon daemon;
    if (!daemon.Ready(state)) return;
    std::vector<zelk::OwnedFd> held =
        zelk::testing::OpenIdleConnections(kPidInfoSocketPath, kAttackConnections);
    usleep(100 * 1000);  // let the daemon take them all before the probe connects
    Probe(state);
}
BENCHMARK(BM_ProbeBesideIdleHolder)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
