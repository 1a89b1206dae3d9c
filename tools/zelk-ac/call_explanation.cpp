// SPDX-License-Identifier: LGPL-2.1-or-later
#include "call_explanation.h"

#include <cstdlib>
#include <memory>

#include "ac/call_judge.h"
#include "ac/denial_reason.h"
#include "ac/request_permission.h"

namespace zelk::tool {
namespace {

// The call as the judge takes it; it points into call and names.
ZelkAcCall JudgedCall(const CallDescription& call, std::vector<const char*>& names) {
    // Clearing names first leaves only this call's pointers in it; they point into
    // call.recipient_names, so call must outlive the returned record and names must not be resized
    // while it is used, or data() would dangle.
    names.clear();
    for (const std::string& name : call.recipient_names) names.push_back(name.c_str());
    ZelkAcCall judged = {};
    judged.destination = FieldOrNull(call.destination);
    judged.path = FieldOrNull(call.path);
    judged.interface = FieldOrNull(call.interface);
    judged.member = FieldOrNull(call.member);
    judged.property_interface = FieldOrNull(call.property_interface);
    // An empty list goes to the judge as a null pointer with a count of 0.
    judged.recipient_names = names.empty() ? nullptr : names.data();
    judged.n_recipient_names = names.size();
    return judged;
}

RuleJudgement Explain(const RuleCache& cache, const RuleDecision& decision,
                      const CallerIdentity& caller) {
    // decision.rule indexes cache.rules directly, so it must come from this same cache.
    const Rule& rule = cache.rules[decision.rule];
    RuleJudgement judgement;
    judgement.rule = decision.rule;
    judgement.rule_name = rule.name;
    judgement.mode = rule.mode;
    judgement.allowed = decision.allowed;
    judgement.requested = ToInt(decision.requested);
    judgement.granted = ToInt(decision.grant.permission);
    judgement.decided_by = decision.grant.decided_by;
    // Subscriber and object are null when the mode default decided; their text fields then stay
    // empty.
    if (const Subscriber* subscriber = decision.grant.subscriber) {
        judgement.subscriber = subscriber->name;
    }
    if (const SubscriberObject* object = decision.grant.object) {
        judgement.policy_object = object->object;
        judgement.operation = object->operation;
    }
    // The reason is built only for a denial, from the caller's exe and application id and the
    // requested and granted permission values.
    if (!judgement.allowed) {
        judgement.reason =
            DenialReason(caller.exe, caller.app_id, judgement.requested, judgement.granted);
    }
    return judgement;
}

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

bool IsPropertiesCall(const CallDescription& call) {
    return call.interface && *call.interface == kPropertiesInterface;
}

std::vector<uint32_t> SelectingRules(const RuleCache& cache, const CallDescription& call) {
    std::vector<const char*> names;
    std::vector<uint32_t> rules;
    // names lives until this function returns, which covers the judge's use of the pointers in the
    // record.
    SelectRules(cache, JudgedCall(call, names), rules);
    return rules;
}

CallJudgement JudgeCall(const RuleCache& cache, const CallDescription& call,
                        const CallerIdentity& caller) {
    std::vector<const char*> names;
    const ZelkAcCall judged = JudgedCall(call, names);
    const ZelkAcVerdict verdict = zelk::JudgeCall(cache, judged, caller.app_id, caller.exe);
    // The verdict's reason is owned here and freed with std::free on every path out, after being
    // copied into the judgement.
    const std::unique_ptr<char, FreeText> reason(verdict.reason);

    CallJudgement judgement;
    judgement.allowed = verdict.allowed != 0;
    if (reason) judgement.reason = reason.get();
    std::vector<uint32_t> rules;
    // The rules are selected again so that each selecting rule's own decision can be listed beside
    // the overall verdict.
    SelectRules(cache, judged, rules);
    judgement.rules.reserve(rules.size());
    // The permission the call requests from its interface and member alone; when a rule's decision
    // requested something else, that rule's read members changed the request, which read_member
    // records.
    const Permission without_rule = RequestedPermission(judged.interface, judged.member);
    for (uint32_t rule : rules) {
        const RuleDecision decision = DecideRule(cache, rule, judged, caller.app_id, caller.exe);
        judgement.rules.push_back(Explain(cache, decision, caller));
        judgement.rules.back().read_member = decision.requested != without_rule;
    }
    return judgement;
}

}  // namespace zelk::tool
