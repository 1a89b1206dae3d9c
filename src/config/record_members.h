// SPDX-License-Identifier: LGPL-2.1-or-later
// The member tables of the configuration records. Each record lists its
// members once, in a static Members() function that returns a tuple of
// (JSON key, pointer to member) pairs; equality here, reading and writing
// (config/record_json.h), the reading without a document
// (config/record_parser.h) and the layered override (config/record_override.h)
// are written once and driven by those tables. Adding a member to a record
// is one line in the struct and one in its table.
#ifndef ZELK_CONFIG_RECORD_MEMBERS_H
#define ZELK_CONFIG_RECORD_MEMBERS_H

#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk {

// How a member is spelt in the JSON document.
struct PlainForm {};     // "key": value
struct NameObjectForm {  // "key": {"name": value}
    static constexpr const char* kNameKey = "name";
};

// One row of a member table: the member's JSON key and where it is held.
template <class Record, class Value, class Form = PlainForm>
struct Member {
    using value_type = Value;
    using form = Form;
    const char* key;
    Value Record::*field;
};

// A member written as itself under its key.
template <class Record, class Value>
constexpr Member<Record, Value> Field(const char* key, Value Record::*field) {
    return {key, field};
}

// A string member written as an object under its key whose "name" member
// holds the string.
template <class Record, class Value>
constexpr Member<Record, Value, NameObjectForm> NameField(const char* key, Value Record::*field) {
    return {key, field};
}

// True for the configuration records: types with a member table.
template <class T, class = void>
struct HasMembers : std::false_type {};
template <class T>
struct HasMembers<T, std::void_t<decltype(T::Members())>> : std::true_type {};

// True for a list of configuration records (policy entries, policy objects).
template <class T>
struct IsRecordList : std::false_type {};
template <class T, class Allocator>
struct IsRecordList<std::vector<T, Allocator>> : HasMembers<T> {};

// Calls visit(member) for every row of T's table, in table order.
template <class T, class Visit>
void ForEachMember(Visit&& visit) {
    std::apply([&](const auto&... member) { (visit(member), ...); }, T::Members());
}

// True when every member of a equals the same member of b.
template <class T>
bool SameMembers(const T& a, const T& b) {
    return std::apply(
        [&](const auto&... member) { return ((a.*member.field == b.*member.field) && ...); },
        T::Members());
}

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_MEMBERS_H
