// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's decision of one selecting rule, put into words and JSON for
// check and monitor.
#ifndef ZELK_TOOL_DECISION_H
#define ZELK_TOOL_DECISION_H

#include <nlohmann/json.hpp>

#include <string>

#include "call_explanation.h"

namespace zelk::tool {

// One sentence on why the rule allows or denies the call, e.g. "executable
// \"/usr/bin/x\" is listed by subscriber \"tool\", whose policy object
// \"svc\" grants \"read\"; the call requests \"readwrite\", which the grant
// does not hold: denied".
std::string DescribeDecision(const RuleJudgement& judgement, const CallerIdentity& caller);

// The rule's decision: "rule" (its index), "rule_name", "decision" ("allow"
// or "deny"), "requested", "granted" (permission names), "decided_by"
// ("application-id", "executable" or "mode-default"), "subscriber",
// "policy_object", "operation", "mode", "reason" (DescribeDecision) and
// "library_reason" (the text a denial hands the broker, "" when allowed).
nlohmann::json DecisionJson(const RuleJudgement& judgement, const CallerIdentity& caller);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_DECISION_H
