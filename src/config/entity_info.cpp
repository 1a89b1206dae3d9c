// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/entity_info.h"

#include <nlohmann/json.hpp>

#include "config/record_json.h"
#include "zelk_ac_constants.h"

// These defaults already pass the dbus_msg_type and dbus_eavesdrop checks of FirstBrokenRule, so a
// dbus entity file may leave both keys out.
EntityAttrs::EntityAttrs()
    : dbus_msg_type(kDbusMsgTypeMethodCall), dbus_eavesdrop(kEntityStringTrue) {}

EntityAttrs::EntityAttrs(const EntityAttrs& other) = default;

EntityAttrs::~EntityAttrs() = default;

EntityInfoData::EntityInfoData() : version("1.0") {}

EntityInfoData::~EntityInfoData() = default;

// A nullopt RuleCheck means no rule is broken, so this gives true; the field and reason are
// dropped, and a caller that needs them calls FirstBrokenRule itself.
bool EntityInfoData::IsValid() const { return !zelk::FirstBrokenRule(*this); }

void from_json(const nlohmann::json& json, EntityAttrs& attrs_out) {
    zelk::ReadRecordInPlace(json, attrs_out);
}

// "attrs" converts through the hook above into a fresh EntityAttrs, so keys
// missing inside it take the attribute defaults, not the values the output
// record held before.
void from_json(const nlohmann::json& json, EntityInfoData& entity_out) {
    zelk::ReadRecordInPlace(json, entity_out);
}

void to_json(nlohmann::json& json, const EntityAttrs& attrs) { zelk::WriteMembers(json, attrs); }

void to_json(nlohmann::json& json, const EntityInfoData& entity) {
    zelk::WriteMembers(json, entity);
}

namespace zelk {
namespace {

// The accepted words are passed as pointers so the list does not copy the constant strings;
// matching is exact and case-sensitive.
bool IsOneOf(const std::string& value, std::initializer_list<const std::string*> accepted) {
    for (const std::string* word : accepted) {
        if (value == *word) return true;
    }
    return false;
}

// Operation words a D-Bus object may offer.
bool IsDBusOperation(const std::string& word) {
    // Exact words only: "Read" or "read " are rejected.
    return word == "read" || word == "write" || word == "readwrite" || word == "allow" ||
           word == "deny";
}

}  // namespace

RuleCheck FirstBrokenRule(const EntityInfoData& entity) {
    // Each check returns at once, so a record that breaks several rules reports only the first: an
    // empty name with a bad type reports "name".
    if (entity.name.empty()) return RuleBreak{"name", "must not be empty"};

    // These two entity names stand for desktop features, not programs or
    // services, and are accepted with any subtype.
    bool any_subtype = entity.name == "clipboard" || entity.name == "prohibitscreenshot";
    // For example, name "clipboard" with subtype "" passes here, but its type is still checked
    // below.
    if (!any_subtype && !IsOneOf(entity.subtype, {&kEntitySubtypeExe, &kEntitySubtypePackage,
                                                  &kEntitySubtypeQuorvane, &kEntitySubtypeFile,
                                                  &kEntitySubtypeDBus})) {
        return RuleBreak{"subtype",
                         "must be one of \"exe\", \"package\", \"quorvane-package\", \"file\", "
                         "\"dbus\""};
    }
    if (!IsOneOf(entity.type, {&kEntityTypeObject, &kEntityTypeSubject})) {
        return RuleBreak{"type", "must be \"object\" or \"subject\""};
    }
    // Entities that are not dbus stop here, so their attrs are never checked: subtype "exe" with
    // dbus_msg_type "signal" is valid.
    if (entity.subtype != kEntitySubtypeDBus) return std::nullopt;

    const EntityAttrs& attrs = entity.attrs;
    if (attrs.dbus_msg_type != kDbusMsgTypeMethodCall) {
        return RuleBreak{"attrs.dbus_msg_type", "must be \"method_call\" for a dbus entity"};
    }
    if (!IsOneOf(attrs.dbus_eavesdrop, {&kEntityStringTrue, &kEntityStringFalse})) {
        return RuleBreak{"attrs.dbus_eavesdrop", "must be \"true\" or \"false\" for a dbus entity"};
    }
    if (attrs.dbus_type.empty()) {
        return RuleBreak{"attrs.dbus_type", "must not be empty for a dbus entity"};
    }
    // Any one of the three is enough; for example, setting only dbus_interface passes, and the
    // error names dbus_destination only when all three are empty.
    if (attrs.dbus_destination.empty() && attrs.dbus_path.empty() && attrs.dbus_interface.empty()) {
        return RuleBreak{"attrs.dbus_destination",
                         "one of dbus_destination, dbus_path, dbus_interface must be set for a "
                         "dbus entity"};
    }
    // An empty list passes. The index goes into the field name: ["read", "Write"] reports
    // "available_operations[1]".
    for (size_t i = 0; i < entity.available_operations.size(); ++i) {
        if (!IsDBusOperation(entity.available_operations[i])) {
            return RuleBreak{"available_operations[" + std::to_string(i) + "]",
                             "must be one of \"read\", \"write\", \"readwrite\", \"allow\", "
                             "\"deny\" for a dbus entity"};
        }
    }
    return std::nullopt;
}

}  // namespace zelk
