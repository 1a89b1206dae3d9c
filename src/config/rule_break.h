// SPDX-License-Identifier: LGPL-2.1-or-later
// The first validity rule a configuration record breaks, in words that a
// person can act on: which field, and what it must hold.
#ifndef ZELK_CONFIG_RULE_BREAK_H
#define ZELK_CONFIG_RULE_BREAK_H

#include <optional>
#include <string>

namespace zelk {

struct RuleBreak {
    // Field path inside the record as it appears in the file, e.g.
    // "attrs.dbus_type" or "policies[1].objects[0].object".
    std::string field;
    // What the field must hold, e.g. "must not be empty".
    std::string rule;
};

// Empty when the record is valid.
using RuleCheck = std::optional<RuleBreak>;

}  // namespace zelk

#endif  // ZELK_CONFIG_RULE_BREAK_H
