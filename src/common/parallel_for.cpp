// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/parallel_for.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/signals_blocked.h"

namespace zelk {

void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    // A shared counter hands out each index exactly once. Relaxed ordering is enough because the
    // joins below make every call's effects visible to the caller.
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            work(i);
        }
    };
    std::vector<std::thread> helpers;
    // wanted counts the calling thread, so 4 threads means at most 3 helpers. With count 0 or 1,
    // no helper is ever started.
    const size_t wanted = std::min(threads, count);
    if (wanted > 1) {
        // New threads inherit the signal mask of the thread that creates them, so the helpers are
        // started while signals are blocked. If they cannot be blocked, no helper starts and the
        // calling thread does everything.
        const SignalsBlocked quiet;
        if (quiet.blocked()) {
            try {
                helpers.reserve(wanted - 1);
                while (helpers.size() + 1 < wanted) helpers.emplace_back(run);
            } catch (...) {
                // Fewer helpers, or none: the threads there are do the rest.
            }
        }
    }
    // The calling thread takes indices too, and it keeps going until the counter passes count.
    run();
    // Every helper is joined before returning, so work and the captured counter are never used
    // after the call.
    for (std::thread& helper : helpers) helper.join();
}

size_t WorkThreadsFor(size_t count) {
    if (count < kParallelFrom) return 1;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    size_t usable = 1;
    // If the affinity mask cannot be read, only one thread is used. For example, 100 items on 8
    // usable CPUs give 4 threads.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        usable = static_cast<size_t>(CPU_COUNT(&cpus));
    }
    return std::clamp<size_t>(usable, 1, kMaxWorkThreads);
}

}  // namespace zelk
