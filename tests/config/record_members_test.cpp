// SPDX-License-Identifier: LGPL-2.1-or-later
// The member tables of the configuration records: each table names every
// member of its record exactly once, and every member so named is compared,
// written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config_records.h"
#include "config/record_json.h"

namespace {

template <class T>
constexpr size_t AlignUp(size_t offset) {
    return (offset + alignof(T) - 1) / alignof(T) * alignof(T);
}

// Empty when the table's members, placed one after the other as the
// compiler lays out a struct, fill the record exactly; otherwise what is
// wrong. A member left out of the table shows as a gap, one listed twice as
// an overlap.
template <class T>
std::string TableLayoutError() {
    struct Span {
        size_t offset;
        size_t size;
        size_t align;
        std::string key;
    };
    const T record;
    const char* base = reinterpret_cast<const char*>(&record);
    std::vector<Span> spans;
    std::set<std::string> keys;
    std::string error;
    zelk::ForEachMember<T>([&](const auto& row) {
        using Value = typename std::decay_t<decltype(row)>::value_type;
        const char* at = reinterpret_cast<const char*>(&(record.*row.field));
        spans.push_back({static_cast<size_t>(at - base), sizeof(Value), alignof(Value), row.key});
        if (!keys.insert(row.key).second) error += "key \"" + std::string(row.key) + "\" twice; ";
    });
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    size_t end = 0;
    for (const Span& span : spans) {
        const size_t expected = (end + span.align - 1) / span.align * span.align;
        if (span.offset != expected) {
            error += "\"" + span.key + "\" at " + std::to_string(span.offset) + ", expected at " +
                     std::to_string(expected) + "; ";
        }
        end = span.offset + span.size;
    }
    if (AlignUp<T>(end) != sizeof(T)) {
        error += "members end at " + std::to_string(end) + " of " + std::to_string(sizeof(T));
    }
    return error;
}

TEST(RecordMembers, EveryTableListsEveryMemberOnce) {
    EXPECT_EQ(TableLayoutError<EntityAttrs>(), "");
    EXPECT_EQ(TableLayoutError<EntityInfoData>(), "");
    EXPECT_EQ(TableLayoutError<ModeData>(), "");
    EXPECT_EQ(TableLayoutError<PolicyObject>(), "");
    EXPECT_EQ(TableLayoutError<ACPolicy>(), "");
    EXPECT_EQ(TableLayoutError<PolicyData>(), "");
}

// Changes value so that it no longer equals what it was.
template <class Value>
void Change(Value& value) {
    if constexpr (zelk::HasMembers<Value>::value) {
        // The first member stands for the whole nested record.
        Change(value.*std::get<0>(Value::Members()).field);
    } else if constexpr (std::is_same_v<Value, uint64_t>) {
        value += 1;
    } else if constexpr (std::is_same_v<Value, std::string>) {
        value += "changed";
    } else {
        value.emplace_back();
    }
}

template <class T>
void ExpectEveryMemberComparedWrittenAndRead() {
    zelk::ForEachMember<T>([](const auto& row) {
        SCOPED_TRACE(row.key);
        T changed;
        Change(changed.*row.field);
        EXPECT_NE(changed, T());
        nlohmann::json written = zelk::ValueToJson(changed);
        EXPECT_TRUE(written.contains(row.key));
        EXPECT_EQ(written.get<T>(), changed);
    });
}

TEST(RecordMembers, EveryMemberIsComparedWrittenAndReadBack) {
    ExpectEveryMemberComparedWrittenAndRead<EntityAttrs>();
    ExpectEveryMemberComparedWrittenAndRead<EntityInfoData>();
    ExpectEveryMemberComparedWrittenAndRead<ModeData>();
    ExpectEveryMemberComparedWrittenAndRead<PolicyObject>();
    ExpectEveryMemberComparedWrittenAndRead<ACPolicy>();
    ExpectEveryMemberComparedWrittenAndRead<PolicyData>();
}

}  // namespace
