// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/match_rule.h"

#include <cstring>

#include "ac/rule_cache.h"
#include "common/zelkregex.h"
#include "zelk_ac_constants.h"

std::string zelk_ac_rules;

const std::map<std::string, std::string> dbus_rule_key_map = {
    {"dbus_msg_type", "type"},
    {"dbus_destination", "destination"},
    {"dbus_path", "path"},
    {"dbus_interface", "interface"},
    {"dbus_path_namespace", "path_namespace"},
    {"dbus_sender", "sender"},
    {"dbus_eavesdrop", "eavesdrop"},
    {"member", "member"},
};

namespace zelk {
namespace {

// The attributes a rule text carries, in order; name fields only when they
// hold an exact value (patterns are checked per message instead).
struct RuleField {
    const char* attribute;
    const std::string RuleAttrs::*value;
    bool exact_only;
};

constexpr RuleField kRuleFields[] = {
    {"dbus_msg_type", &RuleAttrs::dbus_msg_type, false},
    {"dbus_destination", &RuleAttrs::dbus_destination, true},
    {"dbus_path", &RuleAttrs::dbus_path, true},
    {"dbus_interface", &RuleAttrs::dbus_interface, true},
    {"dbus_eavesdrop", &RuleAttrs::dbus_eavesdrop, false},
};

void AppendPair(std::string& text, const std::string& key, const std::string& value) {
    if (!text.empty()) text += ',';
    text += key;
    text += '=';
    text += value;
}

// Whether an exact rule value admits a message field; patterns and empty
// values admit anything here.
bool ExactValueAdmits(const std::string& value, const char* field) {
    if (value.empty() || is_zelkregex(value)) return true;
    return field != nullptr && value.size() == std::strlen(field) &&
           value.compare(0, value.size(), field) == 0;
}

}  // namespace

bool BuildMatchRuleText(const RuleCache& cache, uint16_t rule, uint16_t member,
                        std::string& ret_text) {
    ret_text.clear();
    if (rule >= cache.rule_count()) return false;
    const RuleAttrs& attrs = cache.rules[rule].attrs;
    if (member != 0 && member >= attrs.dbus_members.size()) return false;

    std::string text;
    for (const RuleField& field : kRuleFields) {
        const std::string& value = attrs.*field.value;
        if (value.empty() || (field.exact_only && is_zelkregex(value))) continue;
        auto key = dbus_rule_key_map.find(field.attribute);
        if (key != dbus_rule_key_map.end()) AppendPair(text, key->second, value);
    }
    if (!attrs.dbus_members.empty()) AppendPair(text, "member", attrs.dbus_members[member]);
    if (text.empty()) return false;
    ret_text.swap(text);
    return true;
}

bool RuleSelectsMessage(const RuleCache& cache, uint16_t rule, const char* destination,
                        const char* path, const char* interface, const char* member) {
    if (rule >= cache.rule_count()) return false;
    const RuleAttrs& attrs = cache.rules[rule].attrs;
    if (!attrs.dbus_msg_type.empty() && attrs.dbus_msg_type != kDbusMsgTypeMethodCall) return false;
    if (!ExactValueAdmits(attrs.dbus_destination, destination) ||
        !ExactValueAdmits(attrs.dbus_path, path) ||
        !ExactValueAdmits(attrs.dbus_interface, interface)) {
        return false;
    }
    if (attrs.dbus_members.empty()) return true;
    if (member == nullptr) return false;
    for (const std::string& name : attrs.dbus_members) {
        if (name == member) return true;
    }
    return false;
}

}  // namespace zelk
