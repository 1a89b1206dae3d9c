// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/destination_index.h"

#include "ac/rule_cache.h"

namespace zelk {

uint32_t DestinationIndex::Hash(std::string_view name) {
    // FNV-1a: cheap for the short names of a bus, and stable across builds.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string_view DestinationIndex::DestinationOf(const Rule& rule) {
    return rule.attrs.dbus_destination;
}

DestinationIndex::DestinationIndex(const std::vector<Rule>& rules) {
    size_t exact = 0;
    for (const Rule& rule : rules) {
        if (rule.patterns.destination == kNoPattern && !rule.attrs.dbus_destination.empty()) {
            ++exact;
        }
    }
    unindexed_.reserve(rules.size() - exact);
    if (exact > 0) {
        size_t size = 16;
        while (size < exact * 2) size *= 2;
        slots_.resize(size);
    }
    const size_t mask = slots_.size() - 1;
    // Rules are inserted in ascending order, so each name's probe sequence
    // meets its rules in that order too.
    for (uint32_t r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules[r];
        if (rule.patterns.destination != kNoPattern || rule.attrs.dbus_destination.empty()) {
            unindexed_.push_back(r);
            continue;
        }
        const uint32_t hash = Hash(rule.attrs.dbus_destination);
        size_t i = hash & mask;
        while (slots_[i].rule != kEmpty) i = (i + 1) & mask;
        slots_[i] = {hash, r};
    }
}

}  // namespace zelk
