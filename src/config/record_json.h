// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading and writing configuration records as JSON, driven by their
// member tables (config/record_members.h). Strings and lists of strings go
// through the JSON library's own conversions, so wrong types fail with its
// exact type errors; 64-bit numbers accept any JSON number.
#ifndef ZELK_CONFIG_RECORD_JSON_H
#define ZELK_CONFIG_RECORD_JSON_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "config/record_members.h"

namespace zelk {

// Throws the JSON library's error for a lookup in something that is not an
// object: type_error 306, "cannot use value() with " and the type name.
[[noreturn]] void ThrowNotAnObject(const nlohmann::json& value);

// The member key of a JSON object as an unsigned 64-bit number, fallback
// when absent. Signed integers keep their two's-complement pattern,
// floating-point numbers are truncated toward zero and then taken the same
// way (beyond the 64-bit range they saturate at its nearer end). Throws
// type_error 306 when object is not an object, 302 ("type must be number,
// but is ...") when the member is not a number.
uint64_t UnsignedValue(const nlohmann::json& object, const char* key, uint64_t fallback);

// One member of the JSON object json, fallback when the object lacks it.
template <class Row>
typename Row::value_type ReadMember(const nlohmann::json& json, const Row& row,
                                    const typename Row::value_type& fallback) {
    using Value = typename Row::value_type;
    if constexpr (std::is_same_v<typename Row::form, NameObjectForm>) {
        if (!json.is_object()) ThrowNotAnObject(json);
        auto it = json.find(row.key);
        if (it == json.end()) return fallback;
        return it->value(NameObjectForm::kNameKey, Value());
    } else if constexpr (std::is_same_v<Value, uint64_t>) {
        return UnsignedValue(json, row.key, fallback);
    } else {
        // Records and lists of records convert through their from_json hooks.
        return json.value(row.key, fallback);
    }
}

// Sets every member of out from the JSON object json, in table order; a
// member that json lacks takes its value in fallbacks, which may be out
// itself when out holds the defaults. Throws the JSON library's type errors
// (306 when json is not an object, 302 for a member of the wrong type);
// members set before the failing one keep their new values.
template <class T>
void ReadMembers(const nlohmann::json& json, const T& fallbacks, T& out) {
    ForEachMember<T>(
        [&](const auto& row) { out.*row.field = ReadMember(json, row, fallbacks.*row.field); });
}

// Reads into ret_record member by member: a member absent from json gets
// its default, and when a member fails to convert, those before it are
// already changed.
template <class T>
void ReadRecordInPlace(const nlohmann::json& json, T& ret_record) {
    const T defaults;
    ReadMembers(json, defaults, ret_record);
}

// Reads all or nothing: ret_record changes only when every member converted.
template <class T>
void ReadRecord(const nlohmann::json& json, T& ret_record) {
    T read;
    ReadMembers(json, read, read);
    ret_record = std::move(read);
}

template <class T>
void WriteMembers(nlohmann::json& json, const T& record);

// A value as JSON: a record as an object of all its members, a list of
// records as an array of such objects, anything else by the JSON library.
template <class Value>
nlohmann::json ValueToJson(const Value& value) {
    if constexpr (HasMembers<Value>::value) {
        nlohmann::json object = nlohmann::json::object();
        WriteMembers(object, value);
        return object;
    } else if constexpr (IsRecordList<Value>::value) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value) array.push_back(ValueToJson(element));
        return array;
    } else {
        return nlohmann::json(value);
    }
}

// Sets every member of record in the JSON object json under its key, empty
// strings and lists included; nothing is skipped.
template <class T>
void WriteMembers(nlohmann::json& json, const T& record) {
    ForEachMember<T>([&](const auto& row) {
        nlohmann::json value = ValueToJson(record.*row.field);
        if constexpr (std::is_same_v<typename std::decay_t<decltype(row)>::form, NameObjectForm>) {
            nlohmann::json holder = nlohmann::json::object();
            holder[NameObjectForm::kNameKey] = std::move(value);
            value = std::move(holder);
        }
        json[row.key] = std::move(value);
    });
}

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_JSON_H
