// SPDX-License-Identifier: LGPL-2.1-or-later
#include "monitor_report.h"

#include <cstring>

#include "decision.h"
#include "output.h"

namespace zelk::tool {
namespace {

nlohmann::json Nullable(const std::optional<std::string>& field) {
    return field ? nlohmann::json(*field) : nlohmann::json(nullptr);
}

bool CallerGone(const ObservedCaller& caller) {
    return std::strcmp(caller.source, "caller-gone") == 0;
}

}  // namespace

nlohmann::json ReportJson(const ObservedCall& observed, const ObservedCaller& caller,
                          const CallJudgement& judgement) {
    const CallDescription& call = observed.call;
    nlohmann::json rules = nlohmann::json::array();
    for (const RuleJudgement& rule : judgement.rules) {
        rules.push_back(DecisionJson(rule, caller.identity));
    }
    return {
        {"time", observed.time},
        {"sender", observed.sender},
        {"pid", caller.pid == 0 ? nlohmann::json(nullptr) : nlohmann::json(caller.pid)},
        {"exe", caller.identity.exe},
        {"app_id", caller.identity.app_id},
        {"identity_source", caller.source},
        {"identity_result", caller.identity.result},
        {"destination", Nullable(call.destination)},
        {"path", Nullable(call.path)},
        {"interface", Nullable(call.interface)},
        {"member", Nullable(call.member)},
        {"property_interface", Nullable(call.property_interface)},
        {"recipient_names", call.recipient_names},
        {"decision", judgement.allowed ? "allow" : "deny"},
        {"library_reason", judgement.reason},
        {"rules", std::move(rules)},
    };
}

std::string ReportText(const ObservedCall& observed, const ObservedCaller& caller,
                       const CallJudgement& judgement) {
    const CallDescription& call = observed.call;
    std::string text =
        observed.time + ' ' + Printable(observed.sender) +
        " pid=" + (caller.pid == 0 ? std::string("?") : std::to_string(caller.pid)) +
        " exe=" + Quoted(caller.identity.exe) + " app_id=" + Quoted(caller.identity.app_id) + ' ' +
        Quoted(FieldOrNull(call.destination)) + ' ' + Quoted(FieldOrNull(call.path)) + ' ' +
        Quoted(FieldOrNull(call.interface)) + ' ' + Quoted(FieldOrNull(call.member));
    if (call.property_interface) text += " on " + Quoted(*call.property_interface);
    if (!call.recipient_names.empty()) {
        text += " recipient";
        for (const std::string& name : call.recipient_names) text += ' ' + Quoted(name);
    }
    text += judgement.allowed ? ": allow" : ": deny";
    if (CallerGone(caller)) text += "; the caller ended before it could be identified";
    for (const RuleJudgement& rule : judgement.rules) {
        text += "; rule " + std::to_string(rule.rule) + ' ' + Printable(rule.rule_name) + ": " +
                (rule.allowed ? "allow" : "deny") + " (" + DescribeDecision(rule, caller.identity) +
                ")";
    }
    return text;
}

}  // namespace zelk::tool
