// SPDX-License-Identifier: LGPL-2.1-or-later
#include "monitor_report.h"

#include <cstring>

#include "decision.h"
#include "output.h"

namespace zelk::tool {
namespace {

// An absent optional field becomes JSON null instead of being left out, so every report object
// carries the same keys.
nlohmann::json Nullable(const std::optional<std::string>& field) {
    return field ? nlohmann::json(*field) : nlohmann::json(nullptr);
}

// strcmp compares the text of the tag, not the pointer, so a "caller-gone" string stored anywhere
// matches.
bool CallerGone(const ObservedCaller& caller) {
    return std::strcmp(caller.source, "caller-gone") == 0;
}

const char* Verdict(bool allowed) { return allowed ? "allow" : "deny"; }

}  // namespace

// Whenever the bus reported a decision, "decision" and "library_reason" come from it.
// "monitor_decision" always comes from the files' judgement, so a reader can compare the two.
nlohmann::json ReportJson(const ObservedCall& observed, const ObservedCaller& caller,
                          const CallJudgement& judgement, const BusDecision* bus) {
    const CallDescription& call = observed.call;
    nlohmann::json rules = nlohmann::json::array();
    for (const RuleJudgement& rule : judgement.rules) {
        // Each selecting rule is described against the caller's identity, the same one used for
        // "exe" and "app_id" below.
        rules.push_back(DecisionJson(rule, caller.identity));
    }
    // On the bus path only a rule the bus named is used; an empty bus->rule leaves null even when
    // the monitor's own judgement denies. On the monitor path it is the first denying rule in
    // judgement order: with rules 2 allow, 5 deny and 7 deny, it is rule 5's name.
    nlohmann::json denied_by = nullptr;
    if (bus != nullptr && !bus->rule.empty()) {
        denied_by = bus->rule;
    } else if (bus == nullptr && !judgement.allowed) {
        for (const RuleJudgement& rule : judgement.rules) {
            if (!rule.allowed) {
                denied_by = rule.rule_name;
                break;
            }
        }
    }
    return {
        {"time", observed.time},
        {"sender", observed.sender},
        {"serial", observed.serial ? nlohmann::json(*observed.serial) : nlohmann::json(nullptr)},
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
        {"decision", Verdict(bus != nullptr ? bus->allowed : judgement.allowed)},
        {"decided_by", bus != nullptr ? "bus" : "monitor"},
        {"enforced", bus != nullptr ? nlohmann::json(bus->enforced) : nlohmann::json(nullptr)},
        {"library_reason", bus != nullptr ? bus->reason : judgement.reason},
        {"denied_by", std::move(denied_by)},
        {"monitor_decision", Verdict(judgement.allowed)},
        {"rules", std::move(rules)},
    };
}

std::string ReportText(const ObservedCall& observed, const ObservedCaller& caller,
                       const CallJudgement& judgement, const BusDecision* bus) {
    const CallDescription& call = observed.call;
    // The fixed part is time, sender, pid ("?" when 0), exe, app_id, then destination, path,
    // interface and member, each quoted and separated by single spaces.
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
    // A bus-decided line reads like ": deny by the bus in audit mode (the call went on) (reason);
    // the files as they are now would allow". The reason appears only on denial, and the last
    // clause only when the bus and the files disagree.
    if (bus != nullptr) {
        text += std::string(": ") + Verdict(bus->allowed) + " by the bus";
        if (!bus->allowed && !bus->enforced) text += " in audit mode (the call went on)";
        if (!bus->allowed) text += " (" + Printable(bus->reason) + ")";
        if (bus->allowed != judgement.allowed) {
            text += std::string("; the files as they are now would ") + Verdict(judgement.allowed);
        }
    } else {
        text += std::string(": ") + Verdict(judgement.allowed) + " as the monitor judges";
    }
    // With a gone caller the judgement was made for an unidentified caller, and this clause says
    // so.
    if (CallerGone(caller)) text += "; the caller ended before it could be identified";
    // Each rule adds "; rule N name: verdict (explanation)", in the order judgement.rules holds
    // them.
    for (const RuleJudgement& rule : judgement.rules) {
        text += "; rule " + std::to_string(rule.rule) + ' ' + Printable(rule.rule_name) + ": " +
                (rule.allowed ? "allow" : "deny") + " (" + DescribeDecision(rule, caller.identity) +
                ")";
    }
    return text;
}

}  // namespace zelk::tool
