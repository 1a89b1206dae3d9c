// SPDX-License-Identifier: LGPL-2.1-or-later
// The authorization decision for one method call, with what decided it.
// DecideCheckAuth computes it once; ZelkAcDBusCheckAuth answers from it
// through CheckAuth, and ExplainCheckAuth copies it out for the admin tool.
//
// A call is decided in this order:
//  1. a rule index not below the rule count is allowed;
//  2. a message that one of the rule's path, interface or destination
//     patterns excludes is allowed (the rule does not apply to it); a
//     message without an interface is inside every interface pattern;
//  3. only then is the caller's identity asked for: a failed lookup leaves
//     the executable path and application id empty;
//  4. the requested permission comes from the message and the rule's read
//     members (RequestedPermission),
//     the granted one from the rule's subscribers and mode
//     (zelk::FindCallerGrant);
//  5. the call is allowed when the grant holds every requested bit.
#ifndef ZELK_AC_AUTH_DECISION_H
#define ZELK_AC_AUTH_DECISION_H

#include <functional>
#include <string>
#include <vector>

#include "ac/policy_permission.h"
#include "ac/rule_cache.h"
#include "zelk_ac.h"

namespace zelk {

// Fills exe and app_id for a process id; returns what get_pid_info
// returns. The C interface uses get_pid_info; tools may answer from their
// own arguments.
using IdentityLookup = std::function<int(int pid, std::string& exe, std::string& app_id)>;

struct AuthExplanation {
    enum class Outcome {
        kRuleOutOfRange,  // rule_index not below the rule count: allowed
        kOutsidePattern,  // a pattern of the rule excludes the message: allowed
        kDecided,         // requested and granted permissions compared
    };
    using DecidedBy = zelk::DecidedBy;

    bool allowed = true;
    Outcome outcome = Outcome::kRuleOutOfRange;
    unsigned rule_index = 0;
    std::string rule_name;        // the rule entity's name (empty when out of range)
    std::string excluding_field;  // "path", "interface" or "destination" for kOutsidePattern

    bool identity_queried = false;  // false for the first two outcomes
    int identity_result = 0;        // the lookup's result
    std::string exe;                // the caller's executable path (may be empty)
    std::string app_id;             // the caller's application id (may be empty)

    int requested = 0;                           // 4 or 6 when decided (a Permission value)
    int granted = 0;                             // the grant the request was compared with
    DecidedBy decided_by = DecidedBy::kNothing;  // the grant's source when decided
    std::string subscriber;     // the subject that decided (empty for the mode default)
    std::string policy_object;  // its policy object's name
    std::string operation;      // the object's first operation word (empty list: "")
    std::string mode;           // the rule's mode word

    std::string reason;  // the reason text a denial hands the broker
};

// A decision as computed: rule and grant point into the cache it was made on
// and stay valid as long as that cache.
struct AuthDecision {
    bool allowed = true;
    AuthExplanation::Outcome outcome = AuthExplanation::Outcome::kRuleOutOfRange;
    const Rule* rule = nullptr;             // null when out of range
    const char* excluding_field = nullptr;  // for kOutsidePattern
    bool identity_queried = false;
    int identity_result = 0;
    std::string exe;
    std::string app_id;
    Permission requested = Permission::kReadWrite;  // when decided
    PolicyGrant grant;                              // grant.permission is the granted value
};

// Decides message against cache. lookup is called once, and only when the
// message falls under its rule; an empty lookup counts as a failed one
// (result -1, identity empty). Allocates only what the identity strings
// need. Throws only what lookup throws or allocating memory throws.
AuthDecision DecideCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                             const IdentityLookup& lookup);

// Decides message against cache exactly as ZelkAcDBusCheckAuth does,
// asking lookup for the caller's identity only when the message falls under
// the rule, and copies out what decided it. Throws as DecideCheckAuth.
AuthExplanation ExplainCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                                 const IdentityLookup& lookup);

// The broker's check: 1 allow, 0 deny. Every denial with ret_reason not
// null stores there either the reason text, in a malloc'd buffer for the
// caller to free, or null when there is no text: for a null message (denied)
// or when the buffer cannot be allocated (denied all the same). An allow
// leaves ret_reason untouched. Throws as DecideCheckAuth, before anything
// is stored.
int CheckAuth(const RuleCache& cache, const ZelkAcDBusMessage* message,
              const IdentityLookup& lookup, char** ret_reason);

}  // namespace zelk

#endif  // ZELK_AC_AUTH_DECISION_H
