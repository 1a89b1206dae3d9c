// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/match_rule.h"

#include "ac/rule_cache.h"
#include "common/zelkregex.h"

// Defined here and empty until a rule text is stored in it.
std::string zelk_ac_rules;

// Only the attributes in kRuleFields are looked up here, and an attribute missing from this map is
// left out of the text. The member pair is written with the literal key "member", so its entry
// here is not consulted by BuildMatchRuleText.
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
    // Pointer to the RuleAttrs string to read; exact_only drops the value when it is a zelkregex
    // pattern.
    const std::string RuleAttrs::*value;
    bool exact_only;
};

// Array order is pair order in the text: a message type "method_call" with destination "a.b" gives
// "type=method_call,destination=a.b". Path namespace and sender are never written.
constexpr RuleField kRuleFields[] = {
    {"dbus_msg_type", &RuleAttrs::dbus_msg_type, false},
    {"dbus_destination", &RuleAttrs::dbus_destination, true},
    {"dbus_path", &RuleAttrs::dbus_path, true},
    {"dbus_interface", &RuleAttrs::dbus_interface, true},
    {"dbus_eavesdrop", &RuleAttrs::dbus_eavesdrop, false},
};

// A comma goes only between pairs; values are appended as they are, without quoting.
void AppendPair(std::string& text, const std::string& key, const std::string& value) {
    if (!text.empty()) text += ',';
    text += key;
    text += '=';
    text += value;
}

}  // namespace

bool BuildMatchRuleText(const RuleCache& cache, uint16_t rule, uint16_t member,
                        std::string& ret_text) {
    ret_text.clear();
    if (rule >= cache.rule_count()) return false;
    const RuleAttrs& attrs = cache.rules[rule].attrs;
    // Member 0 is accepted even when the rule has no members; any other member must index
    // dbus_members.
    if (member != 0 && member >= attrs.dbus_members.size()) return false;

    // Built in a local and swapped in at the end, so every false return leaves ret_text empty.
    std::string text;
    for (const RuleField& field : kRuleFields) {
        const std::string& value = attrs.*field.value;
        // Message type and eavesdrop go in even when they hold a pattern.
        if (value.empty() || (field.exact_only && is_zelkregex(value))) continue;
        auto key = dbus_rule_key_map.find(field.attribute);
        if (key != dbus_rule_key_map.end()) AppendPair(text, key->second, value);
    }
    if (!attrs.dbus_members.empty()) AppendPair(text, "member", attrs.dbus_members[member]);
    if (text.empty()) return false;
    ret_text.swap(text);
    return true;
}

}  // namespace zelk
