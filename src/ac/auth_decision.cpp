#include "ac/auth_decision.h"

#include "ac/denial_reason.h"
#include "ac/request_permission.h"

namespace zelk {
namespace {

// The name of the first of the rule's fields whose pattern excludes the
// message, in the order path, interface, destination; null when none does.
const char* ExcludingField(const RuleMatchers& matchers, const ZelkAcDBusMessage& message) {
    if (!matchers.path.matches(message.path)) return "path";
    if (!matchers.interface.matches(message.interface)) return "interface";
    if (!matchers.destination.matches(message.destination)) return "destination";
    return nullptr;
}

AuthExplanation::DecidedBy DecidedByOf(GrantSource source) {
    switch (source) {
        case GrantSource::kApplicationId:
            return AuthExplanation::DecidedBy::kApplicationId;
        case GrantSource::kExecutable:
            return AuthExplanation::DecidedBy::kExecutable;
        case GrantSource::kModeDefault:
            return AuthExplanation::DecidedBy::kModeDefault;
        case GrantSource::kSubjectName:
            break;  // not a search the check makes
    }
    return AuthExplanation::DecidedBy::kNothing;
}

}  // namespace

AuthDecision DecideCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                             const IdentityLookup& lookup) {
    AuthDecision decision;
    const size_t index = message.rule_index;
    if (index >= cache.rule_count()) {
        return decision;
    }
    decision.rule = &cache.entities[index];
    decision.mode = &cache.modes.at(index);

    decision.excluding_field = ExcludingField(cache.matchers.at(index), message);
    if (decision.excluding_field != nullptr) {
        decision.outcome = AuthExplanation::Outcome::kOutsidePattern;
        return decision;
    }

    decision.outcome = AuthExplanation::Outcome::kDecided;
    decision.identity_queried = true;
    decision.identity_result =
        lookup ? lookup(message.pid, decision.exe, decision.app_id) : -1;
    decision.requested = GetMsgRequestPerm(&message);
    decision.grant = FindCallerGrant(cache, decision.app_id, decision.exe,
                                     cache.subscriber_lists.at(index), decision.rule->name,
                                     decision.mode->mode);
    decision.allowed = (decision.requested & ~decision.grant.permission) == 0;
    return decision;
}

AuthExplanation ExplainCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                                 const IdentityLookup& lookup) {
    AuthDecision decision = DecideCheckAuth(cache, message, lookup);
    AuthExplanation explanation;
    explanation.allowed = decision.allowed;
    explanation.outcome = decision.outcome;
    explanation.rule_index = message.rule_index;
    if (decision.rule != nullptr) explanation.rule_name = decision.rule->name;
    if (decision.mode != nullptr) explanation.mode = decision.mode->mode;
    if (decision.excluding_field != nullptr) explanation.excluding_field = decision.excluding_field;
    explanation.identity_queried = decision.identity_queried;
    explanation.identity_result = decision.identity_result;
    explanation.exe = std::move(decision.exe);
    explanation.app_id = std::move(decision.app_id);
    if (decision.outcome != AuthExplanation::Outcome::kDecided) {
        return explanation;
    }
    explanation.requested = decision.requested;
    explanation.granted = decision.grant.permission;
    explanation.decided_by = DecidedByOf(decision.grant.source);
    if (decision.grant.subscriber != nullptr) explanation.subscriber = *decision.grant.subscriber;
    if (const PolicyObject* object = decision.grant.object) {
        explanation.policy_object = object->object;
        if (!object->operations.empty()) explanation.operation = object->operations.front();
    }
    if (!explanation.allowed) {
        explanation.reason = DenialReason(explanation.exe, explanation.app_id,
                                          explanation.requested, explanation.granted);
    }
    return explanation;
}

int CheckAuth(const RuleCache& cache, const ZelkAcDBusMessage* message,
              const IdentityLookup& lookup, char** ret_reason) {
    if (message == nullptr) {
        if (ret_reason != nullptr) *ret_reason = nullptr;
        return 0;
    }
    const AuthDecision decision = DecideCheckAuth(cache, *message, lookup);
    if (decision.allowed) {
        return 1;
    }
    if (ret_reason != nullptr) {
        *ret_reason = NewDenialReason(decision.exe, decision.app_id, decision.requested,
                                      decision.grant.permission);
    }
    return 0;
}

}  // namespace zelk
