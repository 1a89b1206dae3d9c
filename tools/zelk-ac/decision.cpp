// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decision.h"

#include "common/permission.h"
#include "output.h"

namespace zelk::tool {
namespace {

// These are the names used for "decided_by" in the JSON; kNothing maps to the empty string.
const char* DecidedByName(DecidedBy decided_by) {
    switch (decided_by) {
        case DecidedBy::kNothing:
            return "";
        case DecidedBy::kApplicationId:
            return "application-id";
        case DecidedBy::kExecutable:
            return "executable";
        case DecidedBy::kModeDefault:
            // kModeDefault, and any value outside the listed cases, falls through to
            // "mode-default".
            break;
    }
    return "mode-default";
}

// For example, application id "org.x", subscriber "s", object "svc" and grant "read" give:
// application id "org.x" is subscriber "s", whose policy object "svc" grants "read".
std::string GrantSource(const RuleJudgement& j, const CallerIdentity& caller) {
    const std::string grant = Quoted(DBusPermToString(j.granted));
    const std::string object =
        ", whose policy object " + Quoted(j.policy_object) + " grants " + grant;
    switch (j.decided_by) {
        case DecidedBy::kApplicationId:
            return "application id " + Quoted(caller.app_id) + " is subscriber " +
                   Quoted(j.subscriber) + object;
        case DecidedBy::kExecutable:
            return "executable " + Quoted(caller.exe) + " is listed by subscriber " +
                   Quoted(j.subscriber) + object;
        // Both cases are explained by the rule's mode, since no subscriber decided.
        case DecidedBy::kModeDefault:
        case DecidedBy::kNothing:
            break;
    }
    return "no subscriber identifies the caller, so the rule's mode " + Quoted(j.mode) +
           " grants " + grant;
}

}  // namespace

std::string DescribeDecision(const RuleJudgement& j, const CallerIdentity& caller) {
    std::string text;
    // A stated reason takes precedence over a non-zero daemon result. With no reason and result 0,
    // the sentence has no prefix.
    if (!caller.unidentified_because.empty()) {
        text = "the caller is unidentified (" + caller.unidentified_because + "); ";
    } else if (caller.result != 0) {
        text = "the identity daemon did not answer, so the caller is unidentified; ";
    }
    text += GrantSource(j, caller) + "; the call requests " + Quoted(DBusPermToString(j.requested));
    if (j.read_member) text += " (its member is one of the rule's read members)";
    text += j.allowed ? ": allowed" : ", which the grant does not hold: denied";
    return text;
}

nlohmann::json DecisionJson(const RuleJudgement& j, const CallerIdentity& caller) {
    // "reason" is the tool's own sentence, while "library_reason" is the judgement's text as the
    // library gave it.
    return {
        {"rule", j.rule},
        {"rule_name", j.rule_name},
        {"decision", j.allowed ? "allow" : "deny"},
        {"requested", DBusPermToString(j.requested)},
        {"read_member", j.read_member},
        {"granted", DBusPermToString(j.granted)},
        {"decided_by", DecidedByName(j.decided_by)},
        {"subscriber", j.subscriber},
        {"policy_object", j.policy_object},
        {"operation", j.operation},
        {"mode", j.mode},
        {"reason", DescribeDecision(j, caller)},
        {"library_reason", j.reason},
    };
}

}  // namespace zelk::tool
