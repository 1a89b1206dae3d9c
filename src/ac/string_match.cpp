// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/string_match.h"

#include <array>
#include <cstdint>

#include "common/compiled_pattern.h"
#include "common/zelkregex.h"

namespace {

// Patterns compiled on one thread, the least recently used replaced first.
// Being per thread, the cache needs no lock.
class PatternCache {
public:
    // A hit refreshes last_use; otherwise the victim is an unused slot if there is one (the last
    // in scan order, so the first value goes to slot 31), else the used slot with the smallest
    // last_use.
    const zelk::CompiledPattern& Get(const std::string& value) {
        Slot* oldest = &slots_[0];
        for (Slot& slot : slots_) {
            if (slot.used && slot.pattern.value() == value) {
                slot.last_use = ++clock_;
                return slot.pattern;
            }
            if (!slot.used || (oldest->used && slot.last_use < oldest->last_use)) {
                oldest = &slot;
            }
        }
        // Compiled before the slot is touched, so a throw leaves the cache as it was.
        zelk::CompiledPattern compiled = zelk::CompiledPattern::Compile(value);
        oldest->pattern = std::move(compiled);
        oldest->used = true;
        oldest->last_use = ++clock_;
        // The reference stays valid until a later Get on this thread replaces the slot.
        return oldest->pattern;
    }

private:
    static constexpr size_t kSlots = 32;
    struct Slot {
        zelk::CompiledPattern pattern;
        uint64_t last_use = 0;
        bool used = false;
    };
    std::array<Slot, kSlots> slots_;
    uint64_t clock_ = 0;
};

}  // namespace

bool CheckStringMatchReg(const std::string& value, const char* field) {
    // A value without the marker is neither compiled nor cached, and field is not read.
    if (!is_zelkregex(value)) {
        return true;
    }
    thread_local PatternCache cache;
    const zelk::CompiledPattern& pattern = cache.Get(value);
    // Printed on each call, cache hit or not.
    for (const std::string& message : pattern.messages()) {
        zelk::PrintPatternMessage(message);
    }
    return pattern.matches(field);
}
