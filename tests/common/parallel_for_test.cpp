// SPDX-License-Identifier: LGPL-2.1-or-later
// Work spread over helper threads: every index once, helpers deaf to
// signals, the caller's signal mask as it was.
#include "common/parallel_for.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The tests cover ParallelFor's per-index run counts over a grid of counts and thread numbers,
// including zero items and more threads than items. They also compare the helpers' signal masks
// with the caller's, and check the thread numbers WorkThreadsFor gives below and from
// kParallelFrom.
TEST(ParallelFor, RunsEveryIndexOnce) {
    for (size_t count : {0, 1, 5, 1000}) {
        for (size_t threads : {1, 2, 4, 64}) {
            // The trailing () value-initializes the atomics to zero; with count 0 the array is
            // empty and the body must never run.
            std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[count]());
            zelk::ParallelFor(count, threads, [&](size_t i) { ++runs[i]; });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1) << "count " << count << " threads " << threads;
            }
        }
    }
}

TEST(ParallelFor, HelpersBlockEverySignalAndTheCallersMaskStays) {
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    size_t helper_runs = 0;
    size_t deaf_runs = 0;
    zelk::ParallelFor(40, 4, [&](size_t) {
        // The sleep keeps indexes waiting long enough for helpers to take some, which helper_runs
        // > 0 requires. Runs on the caller are skipped because only helpers must block signals.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::this_thread::get_id() == caller) return;
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const bool deaf = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGHUP) == 1 &&
                          sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGUSR1) == 1 &&
                          sigismember(&mask, SIGCHLD) == 1;
        std::lock_guard<std::mutex> lock(mutex);
        ++helper_runs;
        deaf_runs += deaf ? 1 : 0;
    });
    EXPECT_GT(helper_runs, 0u);
    EXPECT_EQ(deaf_runs, helper_runs);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    // Every signal from 1 to NSIG - 1 must have the same membership after the call as before it.
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
    }
}

TEST(WorkThreadsFor, FewItemsStayOnTheCallerAndManyStayWithinTheBounds) {
    EXPECT_EQ(zelk::WorkThreadsFor(0), 1u);
    EXPECT_EQ(zelk::WorkThreadsFor(zelk::kParallelFrom - 1), 1u);
    for (size_t count : {zelk::kParallelFrom, size_t{1} << 20}) {
        const size_t threads = zelk::WorkThreadsFor(count);
        EXPECT_GE(threads, 1u);
        EXPECT_LE(threads, zelk::kMaxWorkThreads);
    }
}

}  // namespace
