// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/record_schema.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/nearest_word.h"
#include "common/string_util.h"
#include "config/config_records.h"
#include "config/read_members.h"
#include "config/record_members.h"

namespace zelk {
namespace {

// The JSON type a key must hold; only kObject and kObjectArray come with a nested key table, in
// KeySpec::members.
enum class JsonType { kString, kStringArray, kObject, kObjectArray, kNumber };

// kUnread marks fields that look as if they restricted calls but that no
// decision reads; free texts (description, owner, tags, ...) are carried
// without a word.
enum class Use { kRead, kCarried, kUnread };

// One key the Walker checks. Members points into another record's key table, or into
// kNameObjectKeys, and is null for the other types. Unread_consequence is the text appended to a
// kUnread issue.
struct KeySpec {
    const char* key;
    JsonType type;
    Use use;
    const std::vector<KeySpec>* members;  // for kObject and kObjectArray
    const char* unread_consequence;       // for kUnread
};

// What lint says of a member beyond its type, where that is not "read by
// the decisions": carried without a word, or carried but unread (with what
// that means for the rule).
struct FieldNote {
    const char* key;
    Use use;
    const char* unread_consequence;  // for kUnread
};

// The notes of each record; the keys and their types come from the
// records' own member tables (KeysOf below).
template <class T>
std::vector<FieldNote> NotesOf() {
    // A record without a specialization has no notes, so every one of its members stays Use::kRead
    // and never gives a kUnread issue.
    return {};
}

template <>
std::vector<FieldNote> NotesOf<EntityAttrs>() {
    // These members hold something only when matched against calls, so WalkMember reports the
    // listed consequence whenever one of them is present and not empty.
    return {{"dbus_path_namespace", Use::kUnread,
             "the rule takes calls on any path (dbus_path takes a pattern)"},
            {"dbus_sender", Use::kUnread, "the rule takes calls from any sender"},
            {"dbus_args", Use::kUnread, "the rule takes calls whatever their arguments"}};
}

template <>
std::vector<FieldNote> NotesOf<EntityInfoData>() {
    std::vector<FieldNote> notes;
    // kCarried gives no issue at all in WalkMember; listing these keys only keeps them from
    // counting as kRead.
    for (const char* key : {"tags", "owner", "level", "sensitivity", "available_operations",
                            "description", "description_zh_CN", "version"}) {
        notes.push_back({key, Use::kCarried, nullptr});
    }
    return notes;
}

template <>
std::vector<FieldNote> NotesOf<ModeData>() {
    return {{"version", Use::kCarried, nullptr}};
}

template <>
std::vector<FieldNote> NotesOf<PolicyObject>() {
    return {{"valid_period", Use::kUnread, "the grant does not expire"},
            {"timestamp", Use::kUnread, "the grant holds whatever the time"}};
}

template <>
std::vector<FieldNote> NotesOf<PolicyData>() {
    return {{"version", Use::kCarried, nullptr}};
}

// The one key of a member written as {"name": value} (a policy's subject).
const std::vector<KeySpec> kNameObjectKeys = {
    {zelk::NameObjectForm::kNameKey, JsonType::kString, Use::kRead, nullptr, nullptr}};

template <class T>
std::vector<KeySpec> BuildKeys();

// The keys of record T, built once from its member table: each key with the
// JSON type its member takes, and the record's notes.
template <class T>
const std::vector<KeySpec>& KeysOf() {
    // Built on the first call and kept for the program's life. The nested tables of other records
    // point into these statics, so the pointers in KeySpec::members stay valid. BuildKeys of a
    // record calls KeysOf of each nested record type, so inner tables are built first.
    static const std::vector<KeySpec> keys = BuildKeys<T>();
    return keys;
}

template <class T>
std::vector<KeySpec> BuildKeys() {
    const std::vector<FieldNote> notes = NotesOf<T>();
    std::vector<KeySpec> keys;
    zelk::ForEachMember<T>([&](const auto& row) {
        using Row = std::decay_t<decltype(row)>;
        using Value = typename Row::value_type;
        // Starts as a read string; the branches below change the type. The static_assert turns any
        // member type not handled here into a compile error.
        KeySpec spec{row.key, JsonType::kString, Use::kRead, nullptr, nullptr};
        // Tested before HasMembers, so a member read in the {"name": value} form is checked as an
        // object with that single key, whatever its value type.
        if constexpr (std::is_same_v<typename Row::form, zelk::NameObjectForm>) {
            spec.type = JsonType::kObject;
            spec.members = &kNameObjectKeys;
        } else if constexpr (zelk::HasMembers<Value>::value) {
            spec.type = JsonType::kObject;
            spec.members = &KeysOf<Value>();
        } else if constexpr (zelk::IsRecordList<Value>::value) {
            spec.type = JsonType::kObjectArray;
            spec.members = &KeysOf<typename Value::value_type>();
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
            spec.type = JsonType::kStringArray;
        } else if constexpr (std::is_same_v<Value, uint64_t>) {
            spec.type = JsonType::kNumber;
        } else {
            static_assert(std::is_same_v<Value, std::string>, "a member type lint can check");
        }
        // Notes are matched by key. A member with no note keeps kRead; if two notes named the same
        // key, the later one would win.
        for (const FieldNote& note : notes) {
            if (std::string(note.key) == row.key) {
                spec.use = note.use;
                spec.unread_consequence = note.unread_consequence;
            }
        }
        keys.push_back(spec);
    });
    // Appended after the table's members, so Find locates this key like any other and checks it as
    // an array of strings.
    if constexpr (std::is_same_v<T, EntityAttrs>) {
        // Kept beside the record, whose layout is exported
        // (config/read_members.h).
        keys.push_back({kReadMembersKey, JsonType::kStringArray, Use::kRead, nullptr, nullptr});
    }
    return keys;
}

// The words that follow "must be" in a type issue.
const char* Expected(JsonType type) {
    switch (type) {
        case JsonType::kString:
            return "a string";
        case JsonType::kStringArray:
            return "an array of strings";
        case JsonType::kObject:
            return "an object";
        case JsonType::kObjectArray:
            return "an array of objects";
        case JsonType::kNumber:
            return "a number";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// Names the type that was found, for the ", is ..." part of a message. The default case covers
// integer, unsigned and float values, so all three read "a number".
std::string Actual(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        default:
            return "a number";
    }
}

// Present and not empty: a text, a list or a number other than 0.
bool HoldsSomething(const nlohmann::json& value) {
    // An empty text, array or object counts as absent, and so does 0 or 0.0. A boolean always
    // counts, false included; only null is absent otherwise.
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    if (value.is_number()) return value != 0;
    return !value.is_null();
}

class Walker {
public:
    explicit Walker(std::vector<SchemaIssue>& issues) : issues_(issues) {}

    // document must be an object with the members in keys.
    void WalkObject(const nlohmann::json& value, const std::vector<KeySpec>& keys,
                    const std::string& field) {
        // A non-object gives one kType issue and none of its members are walked. At the top the
        // name is "the document", which FirstWrongType relies on when it cuts the message.
        if (!value.is_object()) {
            Add(SchemaIssue::Kind::kType, field,
                (field.empty() ? std::string("the document") : field) + ": must be an object, is " +
                    Actual(value));
            return;
        }
        // The candidate names NearestWord chooses from when a key is unknown.
        std::vector<std::string> names;
        for (const KeySpec& spec : keys) names.push_back(spec.key);
        // Visits members in the order items() yields them, which is the object's key order.
        for (const auto& [key, member] : value.items()) {
            // For example, "attrs" and "exes" give "attrs.exes"; a top-level key has no prefix.
            const std::string member_field = field.empty() ? key : field + "." + key;
            const KeySpec* spec = Find(keys, key);
            if (spec == nullptr) {
                // An unknown key's value is not walked, so nothing inside it is reported. When
                // NearestWord returns an empty word, the message has no suggestion.
                const std::string nearest = NearestWord(key, names);
                Add(SchemaIssue::Kind::kUnknownKey, member_field,
                    member_field + ": unknown key, ignored" +
                        (nearest.empty() ? "" : "; did you mean " + Quoted(nearest) + "?"));
                continue;
            }
            WalkMember(member, *spec, member_field);
        }
    }

private:
    // Linear search; the first spec with that key wins.
    static const KeySpec* Find(const std::vector<KeySpec>& keys, const std::string& key) {
        for (const KeySpec& spec : keys) {
            if (key == spec.key) return &spec;
        }
        return nullptr;
    }

    void Add(SchemaIssue::Kind kind, const std::string& field, const std::string& message) {
        issues_.push_back({kind, field, message});
    }

    void WrongType(const nlohmann::json& value, const char* expected, const std::string& field) {
        Add(SchemaIssue::Kind::kType, field,
            field + ": must be " + expected + ", is " + Actual(value));
    }

    // A wrong type returns before the unread check, so a wrongly typed unread field gives only its
    // kType issue. Nested objects report their own issues through WalkObject.
    void WalkMember(const nlohmann::json& value, const KeySpec& spec, const std::string& field) {
        switch (spec.type) {
            case JsonType::kString:
                if (!value.is_string()) return WrongType(value, Expected(spec.type), field);
                break;
            case JsonType::kNumber:
                if (!value.is_number()) return WrongType(value, Expected(spec.type), field);
                break;
            case JsonType::kStringArray:
                if (!value.is_array()) return WrongType(value, Expected(spec.type), field);
                // Every element that is not a string gets its own issue, named with its index
                // (e.g. "tags[2]"), and the walk goes on.
                for (size_t i = 0; i < value.size(); ++i) {
                    if (!value[i].is_string()) {
                        WrongType(value[i], "a string", field + "[" + std::to_string(i) + "]");
                    }
                }
                break;
            case JsonType::kObject:
                // The object check is left to WalkObject, which reports under this field's name.
                // The unread check below still runs afterwards.
                WalkObject(value, *spec.members, field);
                break;
            case JsonType::kObjectArray:
                if (!value.is_array()) return WrongType(value, Expected(spec.type), field);
                for (size_t i = 0; i < value.size(); ++i) {
                    WalkObject(value[i], *spec.members, field + "[" + std::to_string(i) + "]");
                }
                break;
        }
        // Assumes every kUnread spec carries an unread_consequence; each kUnread note defined here
        // supplies one.
        if (spec.use == Use::kUnread && HoldsSomething(value)) {
            Add(SchemaIssue::Kind::kUnread, field,
                field + ": no decision reads this field: " + spec.unread_consequence);
        }
    }

    std::vector<SchemaIssue>& issues_;
};

// Maps a kind to its top-level table; a value outside the enum falls back to the mode table.
const std::vector<KeySpec>& KeysOf(RecordKind kind) {
    switch (kind) {
        case RecordKind::kEntity:
            return KeysOf<EntityInfoData>();
        case RecordKind::kMode:
            return KeysOf<ModeData>();
        case RecordKind::kPolicy:
            return KeysOf<PolicyData>();
    }
    return KeysOf<ModeData>();
}

}  // namespace

// kPolicy breaks to the shared return, so any value that is neither entity nor mode is named
// "policy".
const char* RecordName(RecordKind kind) {
    switch (kind) {
        case RecordKind::kEntity:
            return "entity";
        case RecordKind::kMode:
            return "mode";
        case RecordKind::kPolicy:
            break;
    }
    return "policy";
}

std::vector<SchemaIssue> CheckDocument(RecordKind kind, const nlohmann::json& document) {
    std::vector<SchemaIssue> issues;
    // The temporary Walker holds a reference to issues and lives until the end of this statement.
    Walker(issues).WalkObject(document, KeysOf(kind), "");
    return issues;
}

RuleBreak FirstWrongType(RecordKind kind, const nlohmann::json& document) {
    // Walks the whole document again and takes the first kType issue in walk order, skipping
    // unknown-key and unread issues.
    for (const SchemaIssue& issue : CheckDocument(kind, document)) {
        if (issue.kind != SchemaIssue::Kind::kType) continue;
        // The message is "FIELD: RULE", "the document: RULE" for the top.
        const size_t rule_at =
            (issue.field.empty() ? std::strlen("the document") : issue.field.size()) + 2;
        // The min keeps substr within the message if it is shorter than the computed offset.
        return {issue.field, issue.message.substr(std::min(rule_at, issue.message.size()))};
    }
    // Both strings empty: no member has a wrong type.
    return {};
}

}  // namespace zelk
