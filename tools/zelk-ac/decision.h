// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's explained decision on one call, put into words and JSON for
// check and monitor.
#ifndef ZELK_TOOL_DECISION_H
#define ZELK_TOOL_DECISION_H

#include <nlohmann/json.hpp>

#include <string>

#include "ac/auth_decision.h"

namespace zelk::tool {

// One sentence on why the call is allowed or denied, e.g. "executable
// \"/usr/bin/x\" is listed by subscriber \"tool\", whose policy object
// \"svc\" grants \"read\"; the call requests \"readwrite\": denied".
std::string DescribeDecision(const AuthExplanation& explanation);

// Every part of the explanation: "decision" ("allow" or "deny"),
// "outcome", "rule", "rule_name", "excluding_field", "identity_queried",
// "identity_result", "exe", "app_id", "requested", "granted" (permission
// names, "" when not decided), "decided_by", "subscriber", "policy_object",
// "operation", "mode", "reason" (DescribeDecision) and "library_reason"
// (the text a denial hands the broker, "" when allowed).
nlohmann::json DecisionJson(const AuthExplanation& explanation);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_DECISION_H
