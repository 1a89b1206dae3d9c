// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decision.h"

#include "common/permission.h"
#include "output.h"

namespace zelk::tool {
namespace {

using Outcome = AuthExplanation::Outcome;
using DecidedBy = AuthExplanation::DecidedBy;

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kRuleOutOfRange:
            return "rule-out-of-range";
        case Outcome::kOutsidePattern:
            return "outside-pattern";
        case Outcome::kDecided:
            break;
    }
    return "decided";
}

const char* DecidedByName(DecidedBy decided_by) {
    switch (decided_by) {
        case DecidedBy::kNothing:
            return "";
        case DecidedBy::kApplicationId:
            return "application-id";
        case DecidedBy::kExecutable:
            return "executable";
        case DecidedBy::kModeDefault:
            break;
    }
    return "mode-default";
}

std::string GrantSource(const AuthExplanation& e) {
    const std::string grant = Quoted(DBusPermToString(e.granted));
    const std::string object =
        ", whose policy object " + Quoted(e.policy_object) + " grants " + grant;
    switch (e.decided_by) {
        case DecidedBy::kApplicationId:
            return "application id " + Quoted(e.app_id) + " is subscriber " + Quoted(e.subscriber) +
                   object;
        case DecidedBy::kExecutable:
            return "executable " + Quoted(e.exe) + " is listed by subscriber " +
                   Quoted(e.subscriber) + object;
        case DecidedBy::kModeDefault:
        case DecidedBy::kNothing:
            break;
    }
    return "no subscriber identifies the caller, so the rule's mode " + Quoted(e.mode) +
           " grants " + grant;
}

}  // namespace

std::string DescribeDecision(const AuthExplanation& e) {
    switch (e.outcome) {
        case Outcome::kRuleOutOfRange:
            return "rule index out of range: allowed without a check";
        case Outcome::kOutsidePattern:
            return "outside the rule's " + e.excluding_field +
                   " pattern: allowed without asking who called";
        case Outcome::kDecided:
            break;
    }
    std::string text;
    if (e.identity_result != 0) {
        text = "the identity daemon did not answer, so the caller is unidentified; ";
    }
    text += GrantSource(e) + "; the call requests " + Quoted(DBusPermToString(e.requested));
    text += e.allowed ? ": allowed" : ", which the grant does not hold: denied";
    return text;
}

nlohmann::json DecisionJson(const AuthExplanation& e) {
    const bool decided = e.outcome == Outcome::kDecided;
    return {
        {"decision", e.allowed ? "allow" : "deny"},
        {"outcome", OutcomeName(e.outcome)},
        {"rule", e.rule_index},
        {"rule_name", e.rule_name},
        {"excluding_field", e.excluding_field},
        {"identity_queried", e.identity_queried},
        {"identity_result", e.identity_result},
        {"exe", e.exe},
        {"app_id", e.app_id},
        {"requested", decided ? DBusPermToString(e.requested) : ""},
        {"granted", decided ? DBusPermToString(e.granted) : ""},
        {"decided_by", DecidedByName(e.decided_by)},
        {"subscriber", e.subscriber},
        {"policy_object", e.policy_object},
        {"operation", e.operation},
        {"mode", e.mode},
        {"reason", DescribeDecision(e)},
        {"library_reason", e.allowed ? "" : e.reason},
    };
}

}  // namespace zelk::tool
