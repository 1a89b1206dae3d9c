// SPDX-License-Identifier: LGPL-2.1-or-later
// Work spread over a few short-lived threads, for the library's reloads
// inside a host process: the calling thread works too, the helper threads
// block every signal (so the host's handlers run where they always have)
// and are joined before the call returns, and when no helper can be started
// the calling thread does all the work.
#ifndef ZELK_COMMON_PARALLEL_FOR_H
#define ZELK_COMMON_PARALLEL_FOR_H

#include <cstddef>
#include <functional>

namespace zelk {

// At most this many threads work on one call.
constexpr size_t kMaxWorkThreads = 4;

// Runs work(i) once for every i in [0, count) on up to `threads` threads,
// the calling one included, and returns when every call has returned.
// Which thread runs which i, and in which order, is unspecified. work must
// not throw.
void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& work);

// Fewer items than this are worked on by the calling thread alone: starting
// a thread would cost more than it saves.
constexpr size_t kParallelFrom = 64;

// The threads worth using for count items: 1 below kParallelFrom, else the
// CPUs this process may run on, at least 1 and at most kMaxWorkThreads.
size_t WorkThreadsFor(size_t count);

}  // namespace zelk

#endif  // ZELK_COMMON_PARALLEL_FOR_H
