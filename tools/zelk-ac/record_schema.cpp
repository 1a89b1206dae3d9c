// SPDX-License-Identifier: LGPL-2.1-or-later
#include "record_schema.h"

#include "nearest_word.h"
#include "output.h"

namespace zelk::tool {
namespace {

// The JSON type a key must hold. kStringArray and kObjectArray also check each element, and
// kObject and kObjectArray carry the walk into a nested member table.
enum class JsonType { kString, kStringArray, kObject, kObjectArray, kNumber };

// kUnread marks fields that look as if they restricted calls but that no
// decision reads; free texts (description, owner, tags, ...) are carried
// without a word.
enum class Use { kRead, kCarried, kUnread };

// One row of a member table. WalkMember dereferences members for kObject and kObjectArray rows, so
// those rows need a table. It appends unread_consequence to the message of a kUnread row whose
// value holds something, so those rows need a text.
struct KeySpec {
    const char* key;
    JsonType type;
    Use use;
    const std::vector<KeySpec>* members;  // for kObject and kObjectArray
    const char* unread_consequence;       // for kUnread
};

// Keys of an entity's attrs object. dbus_path_namespace, dbus_sender and dbus_args are kUnread,
// and each carries the clause that ends its issue message.
const std::vector<KeySpec> kEntityAttrKeys = {
    {"dbus_type", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_msg_type", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_destination", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_path", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_interface", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_members", JsonType::kStringArray, Use::kRead, nullptr, nullptr},
    {"dbus_path_namespace", JsonType::kString, Use::kUnread, nullptr,
     "the rule takes calls on any path (dbus_path takes a pattern)"},
    {"dbus_sender", JsonType::kString, Use::kUnread, nullptr,
     "the rule takes calls from any sender"},
    {"dbus_eavesdrop", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"dbus_args", JsonType::kStringArray, Use::kUnread, nullptr,
     "the rule takes calls whatever their arguments"},
    {"exes", JsonType::kStringArray, Use::kRead, nullptr, nullptr},
    {"exclude_exes", JsonType::kStringArray, Use::kRead, nullptr, nullptr},
    {"additional_exes", JsonType::kStringArray, Use::kRead, nullptr, nullptr},
    {"quorvane_applicationid", JsonType::kString, Use::kRead, nullptr, nullptr},
};

// Top-level keys of an entity record; "attrs" descends into kEntityAttrKeys, giving fields such as
// "attrs.exes".
const std::vector<KeySpec> kEntityKeys = {
    {"name", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"type", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"subtype", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"tags", JsonType::kStringArray, Use::kCarried, nullptr, nullptr},
    {"attrs", JsonType::kObject, Use::kRead, &kEntityAttrKeys, nullptr},
    {"owner", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"level", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"sensitivity", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"available_operations", JsonType::kStringArray, Use::kCarried, nullptr, nullptr},
    {"description", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"description_zh_CN", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"version", JsonType::kString, Use::kCarried, nullptr, nullptr},
};

const std::vector<KeySpec> kModeKeys = {
    {"object", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"mode", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"version", JsonType::kString, Use::kCarried, nullptr, nullptr},
};

// Keys of each object in a policy entry. valid_period and timestamp must be numbers; a non-zero
// one raises a kUnread issue, and 0 passes silently.
const std::vector<KeySpec> kPolicyObjectKeys = {
    {"object", JsonType::kString, Use::kRead, nullptr, nullptr},
    {"operations", JsonType::kStringArray, Use::kRead, nullptr, nullptr},
    {"valid_period", JsonType::kNumber, Use::kUnread, nullptr, "the grant does not expire"},
    {"timestamp", JsonType::kNumber, Use::kUnread, nullptr, "the grant holds whatever the time"},
};

const std::vector<KeySpec> kSubjectKeys = {
    {"name", JsonType::kString, Use::kRead, nullptr, nullptr},
};

// A policy document nests three deep: policies, then each entry's subject and objects. Field paths
// therefore read like "policies[0].objects[1].timestamp".
const std::vector<KeySpec> kPolicyEntryKeys = {
    {"subject", JsonType::kObject, Use::kRead, &kSubjectKeys, nullptr},
    {"objects", JsonType::kObjectArray, Use::kRead, &kPolicyObjectKeys, nullptr},
};

const std::vector<KeySpec> kPolicyKeys = {
    {"version", JsonType::kString, Use::kCarried, nullptr, nullptr},
    {"policies", JsonType::kObjectArray, Use::kRead, &kPolicyEntryKeys, nullptr},
};

// Fills the "must be ..." part of a kType message.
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
    return "";
}

// Names the type a value actually has, for the ", is ..." part of a kType message. Integer,
// unsigned and floating values all fall to the default branch.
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
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    // Any numeric kind equal to 0 counts as unset. A timestamp of 0 raises no kUnread issue; one
    // of 3600 does.
    if (value.is_number()) return value != 0;
    // Booleans reach this line, so both true and false count as present; only null does not.
    return !value.is_null();
}

// Appends issues to a vector the caller owns. It holds only a reference, so that vector must
// outlive the Walker.
class Walker {
public:
    explicit Walker(std::vector<SchemaIssue>& issues) : issues_(issues) {}

    // document must be an object with the members in keys.
    void WalkObject(const nlohmann::json& value, const std::vector<KeySpec>& keys,
                    const std::string& field) {
        // A non-object yields a single kType issue and none of its members is looked at. An empty
        // field means the root, named "the document" in the message.
        if (!value.is_object()) {
            Add(SchemaIssue::Kind::kType, field,
                (field.empty() ? std::string("the document") : field) + ": must be an object, is " +
                    Actual(value));
            return;
        }
        // Every known key of this level, offered to NearestWord as a possible correction for an
        // unknown one.
        std::vector<std::string> names;
        for (const KeySpec& spec : keys) names.push_back(spec.key);
        for (const auto& [key, member] : value.items()) {
            // A top-level key stands alone. Nested keys are joined with a dot onto a path the
            // caller built, array index included, for example "policies[0]" giving
            // "policies[0].subject".
            const std::string member_field = field.empty() ? key : field + "." + key;
            const KeySpec* spec = Find(keys, key);
            if (spec == nullptr) {
                // An empty result leaves the message without a "did you mean" suggestion.
                const std::string nearest = NearestWord(key, names);
                Add(SchemaIssue::Kind::kUnknownKey, member_field,
                    member_field + ": unknown key, ignored" +
                        (nearest.empty() ? "" : "; did you mean " + Quoted(nearest) + "?"));
                // An unknown key is not descended into, so nothing inside it is reported.
                continue;
            }
            WalkMember(member, *spec, member_field);
        }
    }

private:
    // Returns the first row whose key equals key, or nullptr when the table has none.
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

    // Checks one known member against its row. A wrong type at this level returns early, so the
    // kUnread check at the end is skipped for that value.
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
                // Each non-string element is reported on its own, for example "attrs.exes[2]". The
                // array itself still reaches the kUnread check.
                for (size_t i = 0; i < value.size(); ++i) {
                    if (!value[i].is_string()) {
                        WrongType(value[i], "a string", field + "[" + std::to_string(i) + "]");
                    }
                }
                break;
            case JsonType::kObject:
                // No type test here: WalkObject itself reports a non-object as "must be an
                // object".
                WalkObject(value, *spec.members, field);
                break;
            case JsonType::kObjectArray:
                if (!value.is_array()) return WrongType(value, Expected(spec.type), field);
                for (size_t i = 0; i < value.size(); ++i) {
                    // Each element is walked under its indexed path. A non-object element gives a
                    // kType issue at, for example, "policies[1]".
                    WalkObject(value[i], *spec.members, field + "[" + std::to_string(i) + "]");
                }
                break;
        }
        // Reached only when the value has the right container type. An empty or zero value of a
        // kUnread key is not reported.
        if (spec.use == Use::kUnread && HoldsSomething(value)) {
            Add(SchemaIssue::Kind::kUnread, field,
                field + ": no decision reads this field: " + spec.unread_consequence);
        }
    }

    std::vector<SchemaIssue>& issues_;
};

// The root member table for each record kind.
const std::vector<KeySpec>& KeysOf(RecordKind kind) {
    switch (kind) {
        case RecordKind::kEntity:
            return kEntityKeys;
        case RecordKind::kMode:
            return kModeKeys;
        case RecordKind::kPolicy:
            return kPolicyKeys;
    }
    return kModeKeys;
}

}  // namespace

std::vector<SchemaIssue> CheckDocument(RecordKind kind, const nlohmann::json& document) {
    std::vector<SchemaIssue> issues;
    // The empty field marks the root, so top-level paths carry no leading dot.
    Walker(issues).WalkObject(document, KeysOf(kind), "");
    return issues;
}

}  // namespace zelk::tool
