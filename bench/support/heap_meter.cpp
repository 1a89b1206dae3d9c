// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Sum of malloc_usable_size over live allocations made through the operators below; g_peak only
// rises, except when ResetHeapPeak lowers it to the current use.
std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};

// A zero-byte request becomes one byte, so each new returns its own pointer; the compare-exchange
// loop retries with the freshly read peak until the stored peak is at least now.
void* Allocate(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // fetch_add returns the total before the addition, so the usable size is added once more to
    // get the new total.
    const size_t now = g_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Free(void* p) {
    if (p == nullptr) return;
    g_in_use.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow forms turn the bad_alloc thrown by Allocate into a null pointer.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
// Sized deletes ignore the given size and subtract the usable size, matching what Allocate added.
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace zelk::bench {

size_t HeapInUse() { return g_in_use.load(); }

size_t HeapPeak() { return g_peak.load(); }

void ResetHeapPeak() { g_peak.store(g_in_use.load()); }

}  // namespace zelk::bench
