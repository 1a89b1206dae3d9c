// SPDX-License-Identifier: LGPL-2.1-or-later
#include "call_explanation.h"

#include "ac/match_rule.h"

namespace zelk::tool {
namespace {

bool IsUniqueName(const std::optional<std::string>& name) {
    return name && !name->empty() && (*name)[0] == ':';
}

}  // namespace

bool IsPropertiesCall(const CallDescription& call) {
    return call.interface && *call.interface == kPropertiesInterface;
}

const std::optional<std::string>& CheckedInterface(const CallDescription& call) {
    return IsPropertiesCall(call) && call.property_interface ? call.property_interface
                                                             : call.interface;
}

std::vector<RuleSelection> SelectingRules(const RuleCache& cache, const CallDescription& call,
                                          const std::vector<std::string>& owned_names) {
    const char* path = FieldOrNull(call.path);
    const char* interface = FieldOrNull(CheckedInterface(call));
    const char* member = FieldOrNull(call.member);
    // The names an exact destination key may name: every well-known name
    // of the recipient, then the destination as addressed. A rule without a
    // destination key judges a call to a unique name under all of them, and
    // any other call under the addressed name only.
    std::vector<std::optional<std::string>> names(owned_names.begin(), owned_names.end());
    names.push_back(call.destination);
    const bool to_unique_name = IsUniqueName(call.destination);

    std::vector<RuleSelection> selections;
    for (size_t rule = 0; rule < cache.rule_count(); ++rule) {
        const auto index = static_cast<uint16_t>(rule);
        const bool any_destination =
            RuleSelectsMessage(cache, index, nullptr, path, interface, member);
        if (any_destination) {
            if (to_unique_name) {
                for (const auto& name : names) selections.push_back({index, name});
            } else {
                selections.push_back({index, call.destination});
            }
            continue;
        }
        for (const auto& name : names) {
            if (RuleSelectsMessage(cache, index, FieldOrNull(name), path, interface, member)) {
                selections.push_back({index, name});
                break;
            }
        }
    }
    return selections;
}

std::vector<RuleJudgement> ExplainSelections(const RuleCache& cache, const CallDescription& call,
                                             const std::vector<RuleSelection>& selections, int pid,
                                             const IdentityLookup& lookup) {
    ZelkAcDBusMessage message = {};
    message.pid = pid;
    message.path = FieldOrNull(call.path);
    message.interface = FieldOrNull(CheckedInterface(call));
    message.member = FieldOrNull(call.member);
    message.request_interface = FieldOrNull(call.interface);

    std::vector<RuleJudgement> judgements;
    judgements.reserve(selections.size());
    for (const RuleSelection& selection : selections) {
        message.rule_index = selection.rule;
        message.destination = FieldOrNull(selection.destination);
        judgements.push_back({selection.destination, ExplainCheckAuth(cache, message, lookup)});
    }
    return judgements;
}

std::vector<RuleJudgement> ExplainSelectingRules(const RuleCache& cache,
                                                 const CallDescription& call,
                                                 const std::vector<std::string>& owned_names,
                                                 int pid, const IdentityLookup& lookup) {
    return ExplainSelections(cache, call, SelectingRules(cache, call, owned_names), pid, lookup);
}

}  // namespace zelk::tool
