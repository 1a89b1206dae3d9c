// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/auth_decision.h"

#include "ac/denial_reason.h"
#include "ac/request_permission.h"

namespace zelk {
namespace {

// The name of the first of the rule's fields whose pattern excludes the
// message, in the order path, interface, destination; null when none does.
// Fields without a pattern exclude nothing, and a message without an
// interface is inside every interface pattern: leaving the header out must
// not take a call out of a rule.
const char* ExcludingField(const RuleCache& cache, const RulePatterns& patterns,
                           const ZelkAcDBusMessage& message) {
    // The lambda treats kNoPattern as no constraint, so only a field for which the rule holds a
    // compiled pattern can exclude the message; the message's own string goes to matches
    // unchanged.
    auto excludes = [&cache](uint32_t pattern, const char* field) {
        return pattern != kNoPattern && !cache.patterns[pattern].matches(field);
    };
    if (excludes(patterns.path, message.path)) return "path";
    if (message.interface != nullptr && excludes(patterns.interface, message.interface)) {
        return "interface";
    }
    if (excludes(patterns.destination, message.destination)) return "destination";
    return nullptr;
}

}  // namespace

AuthDecision DecideCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                             const IdentityLookup& lookup) {
    // A default decision is allowed with outcome kRuleOutOfRange, so returning it untouched
    // answers an out-of-range index without reading any rule.
    AuthDecision decision;
    // The bound is checked before indexing: with a rule count of 3, index 3 returns allowed with
    // rule null, and lookup is never called.
    if (message.rule_index >= cache.rule_count()) {
        return decision;
    }
    const Rule& rule = cache.rules[message.rule_index];
    decision.rule = &rule;

    // The first excluding field ends the decision while allowed is still true and before any
    // identity lookup, so a call the rule does not cover costs no round trip to the daemon.
    decision.excluding_field = ExcludingField(cache, rule.patterns, message);
    if (decision.excluding_field != nullptr) {
        decision.outcome = AuthExplanation::Outcome::kOutsidePattern;
        return decision;
    }

    decision.outcome = AuthExplanation::Outcome::kDecided;
    decision.identity_queried = true;
    // The result is only recorded; the grant below is sought with whatever exe and app_id hold
    // after the call, so nothing here branches on success or failure.
    decision.identity_result = lookup ? lookup(message.pid, decision.exe, decision.app_id) : -1;
    // The requested permission is taken from request_interface, not from the interface that the
    // path check above tested.
    decision.requested = RequestedPermission(rule, message.request_interface, message.member);
    decision.grant = FindCallerGrant(cache, rule, decision.app_id, decision.exe);
    // Grants needs every requested bit: a request of 6 against a grant of 4 lacks bit 2 and is
    // denied.
    decision.allowed = Grants(decision.grant.permission, decision.requested);
    return decision;
}

AuthExplanation ExplainCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                                 const IdentityLookup& lookup) {
    // The explanation reuses the enforcing decision, so the admin tool cannot answer differently
    // from the broker.
    AuthDecision decision = DecideCheckAuth(cache, message, lookup);
    AuthExplanation explanation;
    explanation.allowed = decision.allowed;
    explanation.outcome = decision.outcome;
    explanation.rule_index = message.rule_index;
    // The rule pointer is null only when out of range, leaving rule_name and mode empty.
    if (decision.rule != nullptr) {
        explanation.rule_name = decision.rule->name;
        explanation.mode = decision.rule->mode;
    }
    if (decision.excluding_field != nullptr) explanation.excluding_field = decision.excluding_field;
    explanation.identity_queried = decision.identity_queried;
    explanation.identity_result = decision.identity_result;
    explanation.exe = std::move(decision.exe);
    explanation.app_id = std::move(decision.app_id);
    // The two allowing outcomes compute no permission, so requested, granted and decided_by keep
    // their defaults of 0, 0 and kNothing.
    if (decision.outcome != AuthExplanation::Outcome::kDecided) {
        return explanation;
    }
    explanation.requested = ToInt(decision.requested);
    explanation.granted = ToInt(decision.grant.permission);
    explanation.decided_by = decision.grant.decided_by;
    // The grant may name no subscriber or no policy object, for example when the mode default
    // decided; those strings then stay empty.
    if (const Subscriber* subscriber = decision.grant.subscriber) {
        explanation.subscriber = subscriber->name;
    }
    if (const SubscriberObject* object = decision.grant.object) {
        explanation.policy_object = object->object;
        explanation.operation = object->operation;
    }
    // Reason text is built only for denials, from the same four values CheckAuth passes to
    // NewDenialReason.
    if (!explanation.allowed) {
        explanation.reason = DenialReason(explanation.exe, explanation.app_id,
                                          explanation.requested, explanation.granted);
    }
    return explanation;
}

int CheckAuth(const RuleCache& cache, const ZelkAcDBusMessage* message,
              const IdentityLookup& lookup, char** ret_reason) {
    // A null message is denied, and a non-null ret_reason is set to null so the caller never frees
    // an unset pointer.
    if (message == nullptr) {
        if (ret_reason != nullptr) *ret_reason = nullptr;
        return 0;
    }
    const AuthDecision decision = DecideCheckAuth(cache, *message, lookup);
    // An allow returns before ret_reason is touched.
    if (decision.allowed) {
        return 1;
    }
    // The stored text is malloc'd and owned by the caller from here on.
    if (ret_reason != nullptr) {
        *ret_reason = NewDenialReason(decision.exe, decision.app_id, ToInt(decision.requested),
                                      ToInt(decision.grant.permission));
    }
    return 0;
}

}  // namespace zelk
