// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac rules: the rules of one bus with the match-rule texts the broker
// receives for them.
#ifndef ZELK_TOOL_RULES_H
#define ZELK_TOOL_RULES_H

#include <ostream>
#include <string>

namespace zelk::tool {

int RunRules(const std::string& root_dir, const std::string& bus, bool json, std::ostream& out,
             std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_RULES_H
