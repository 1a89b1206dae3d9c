// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap use of the benchmark process as its C++ allocations see it: every
// operator new and delete of the program is counted with the size the
// allocator really reserved (malloc_usable_size), so the figures include
// rounding but not the allocator's own bookkeeping.
#ifndef ZELK_BENCH_HEAP_METER_H
#define ZELK_BENCH_HEAP_METER_H

#include <cstddef>

namespace zelk::bench {

// Bytes held by live allocations now.
size_t HeapInUse();

// The most bytes held at once since the last ResetHeapPeak().
size_t HeapPeak();

// Starts a new peak from what is held now.
void ResetHeapPeak();

}  // namespace zelk::bench

#endif  // ZELK_BENCH_HEAP_METER_H
