#include "call_explanation.h"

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
    // The names the call may be judged under: the owned names first, then
    // the destination as addressed.
    std::vector<std::optional<std::string>> names;
    if (IsUniqueName(call.destination)) names.assign(owned_names.begin(), owned_names.end());
    names.push_back(call.destination);

    std::vector<RuleSelection> selections;
    for (size_t rule = 0; rule < cache.rule_count(); ++rule) {
        const auto index = static_cast<uint16_t>(rule);
        if (names.size() == 1) {
            if (RuleSelectsMessage(cache, index, FieldOrNull(names[0]), path, interface, member)) {
                selections.push_back({index, names[0]});
            }
            continue;
        }
        // A rule that selects a call without a destination has no
        // destination key: it judges the call under every name. One with an
        // exact destination selects under that name only.
        const bool any_destination =
            RuleSelectsMessage(cache, index, nullptr, path, interface, member);
        for (const auto& name : names) {
            if (any_destination) {
                selections.push_back({index, name});
            } else if (RuleSelectsMessage(cache, index, FieldOrNull(name), path, interface,
                                          member)) {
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
