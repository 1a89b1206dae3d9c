// SPDX-License-Identifier: LGPL-2.1-or-later
// Match-rule texts handed to the broker. Which rules select a call is the
// judge's to say (ac/call_judge.h).
#ifndef ZELK_AC_MATCH_RULE_H
#define ZELK_AC_MATCH_RULE_H

#include <cstdint>
#include <map>
#include <string>

#include "ac/rule_cache.h"
#include "common/visibility.h"

// Buffer of the last rule text; exported, the broker reads it through the
// pointer ZelkAcDbusGetRule returns.
extern std::string zelk_ac_rules;

// Entity attribute name to match-rule key.
ZELK_INTERNAL extern const std::map<std::string, std::string> dbus_rule_key_map;

namespace zelk {

// The match-rule text of one rule and member into ret_text: key=value
// pairs of the rule entity's exact values joined by ",". Returns false (and
// leaves ret_text empty) for an out-of-range rule or member, or when the
// text would be empty.
bool BuildMatchRuleText(const RuleCache& cache, uint16_t rule, uint16_t member,
                        std::string& ret_text);

}  // namespace zelk

#endif  // ZELK_AC_MATCH_RULE_H
