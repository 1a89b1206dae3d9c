// SPDX-License-Identifier: LGPL-2.1-or-later
// Which rules a destination name can select, found without a walk over all
// rules: the rules with an exact dbus_destination by that name, from an
// open-addressing table made when the cache is built, and the few rules
// without one (a destination pattern, or no destination key), which every
// call must try.
#ifndef ZELK_AC_DESTINATION_INDEX_H
#define ZELK_AC_DESTINATION_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {

struct Rule;

class DestinationIndex {
public:
    DestinationIndex() = default;

    // Indexes rules: each rule whose dbus_destination is an exact name goes
    // into the table under that name; the others are listed as unindexed.
    // Throws only std::bad_alloc.
    explicit DestinationIndex(const std::vector<Rule>& rules);

    // Calls visit(rule index) for every rule with the exact destination name,
    // in ascending rule order. rules must be the vector the index was made of.
    template <typename Visit>
    void ForEachExact(const std::vector<Rule>& rules, std::string_view name, Visit&& visit) const;

    // The rules without an exact destination, ascending.
    const std::vector<uint32_t>& unindexed() const { return unindexed_; }

    size_t slot_count() const { return slots_.size(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t rule = kEmpty;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    static uint32_t Hash(std::string_view name);
    static std::string_view DestinationOf(const Rule& rule);

    // At most half full, so that every probe ends at an empty slot.
    std::vector<Slot> slots_;
    std::vector<uint32_t> unindexed_;
};

template <typename Visit>
void DestinationIndex::ForEachExact(const std::vector<Rule>& rules, std::string_view name,
                                    Visit&& visit) const {
    if (slots_.empty()) return;
    const uint32_t hash = Hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i].rule != kEmpty; i = (i + 1) & mask) {
        if (slots_[i].hash == hash && DestinationOf(rules[slots_[i].rule]) == name) {
            visit(slots_[i].rule);
        }
    }
}

}  // namespace zelk

#endif  // ZELK_AC_DESTINATION_INDEX_H
