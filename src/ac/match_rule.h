// SPDX-License-Identifier: LGPL-2.1-or-later
// Match-rule texts handed to the broker.
#ifndef ZELK_AC_MATCH_RULE_H
#define ZELK_AC_MATCH_RULE_H

#include <map>
#include <string>

#include "common/visibility.h"

// Buffer of the last rule text; exported, the broker reads it through the
// pointer ZelkAcDbusGetRule returns.
extern std::string zelk_ac_rules;

// Entity attribute name to match-rule key.
ZELK_INTERNAL extern const std::map<std::string, std::string> dbus_rule_key_map;

#endif  // ZELK_AC_MATCH_RULE_H
