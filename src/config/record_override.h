// SPDX-License-Identifier: LGPL-2.1-or-later
// The layered merge's field-by-field override, driven by the records'
// member tables (config/record_members.h): a higher level's record
// replaces a member of the merged record only where it has something to say.
#ifndef ZELK_CONFIG_RECORD_OVERRIDE_H
#define ZELK_CONFIG_RECORD_OVERRIDE_H

#include <cstdint>
#include <type_traits>
#include <utility>

#include "config/config_merge.h"
#include "config/record_members.h"

namespace zelk {

// Source is T, or const T when the record is only read: a record being
// merged away gives its values up instead of having them copied.
template <class T, class Source>
void OverrideMembers(T& merged, Source& record);

// One member, by its type: a string or a list of strings is replaced whole
// when the override's is not empty (lists are never joined); a 64-bit
// number is always taken; a nested record is overridden member by member;
// a list of records is merged element by element (MergeVector).
template <class Value, class Source>
void OverrideMember(Value& merged, Source& value) {
    constexpr bool kTake = !std::is_const_v<Source>;
    if constexpr (HasMembers<Value>::value) {
        OverrideMembers(merged, value);
    } else if constexpr (IsRecordList<Value>::value) {
        if constexpr (kTake) {
            MergeVectorTaking(merged, value);
        } else {
            MergeVector(merged, value);
        }
    } else if constexpr (std::is_same_v<Value, uint64_t>) {
        merged = value;
    } else if (!value.empty()) {
        if constexpr (kTake) {
            merged = std::move(value);
        } else {
            merged = value;
        }
    }
}

// Overrides every member of merged from record, as above.
template <class T, class Source>
void OverrideMembers(T& merged, Source& record) {
    static_assert(std::is_same_v<std::remove_const_t<Source>, T>, "a record of the same type");
    ForEachMember<T>(
        [&](const auto& row) { OverrideMember(merged.*row.field, record.*row.field); });
}

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_OVERRIDE_H
