// SPDX-License-Identifier: LGPL-2.1-or-later
// The memory of this process as the system counts it (/proc/self/status),
// and as its allocator holds it (mallinfo2, every arena).
#ifndef ZELK_BENCH_PROCESS_MEMORY_H
#define ZELK_BENCH_PROCESS_MEMORY_H

#include <cstddef>

namespace zelk::bench {

struct ProcessMemory {
    long rss_kib = 0;       // VmRSS: resident now
    long peak_kib = 0;      // VmHWM: the most resident since the last reset
    long anon_kib = 0;      // RssAnon: resident heap, stacks and other anonymous pages
    long file_kib = 0;      // RssFile: resident pages of the program and its libraries
    size_t heap_bytes = 0;  // allocated by malloc and not freed, in every arena
};

// Aborts when /proc/self/status cannot be read.
ProcessMemory ReadProcessMemory();

// Starts a new VmHWM from what is resident now (clear_refs "5"); aborts when
// the kernel does not let this process do it.
void ResetPeakResident();

}  // namespace zelk::bench

#endif  // ZELK_BENCH_PROCESS_MEMORY_H
