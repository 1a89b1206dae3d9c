// The authorization decision for one method call, with what decided it.
// ZelkAcDBusCheckAuth answers from it and drops the explanation; the admin
// tool prints it.
#ifndef ZELK_AC_AUTH_DECISION_H
#define ZELK_AC_AUTH_DECISION_H

#include <functional>
#include <string>
#include <vector>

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
    enum class DecidedBy {
        kNothing,        // not decided (the outcomes above)
        kApplicationId,  // a "quorvane-package" subscriber matched the application id
        kExecutable,     // a subscriber's executable list matched exactly
        kModeDefault,    // no subscriber decided: the rule's mode word
    };

    bool allowed = true;
    Outcome outcome = Outcome::kRuleOutOfRange;
    unsigned rule_index = 0;
    std::string rule_name;         // the rule entity's name (empty when out of range)
    std::string excluding_field;   // "path", "interface" or "destination" for kOutsidePattern

    bool identity_queried = false;  // false for the first two outcomes
    int identity_result = 0;        // the lookup's result
    std::string exe;                // the caller's executable path (may be empty)
    std::string app_id;             // the caller's application id (may be empty)

    int requested = 0;              // 4 or 6 when decided
    int granted = 0;                // the grant the request was compared with
    DecidedBy decided_by = DecidedBy::kNothing;
    std::string subscriber;         // the subject that decided (empty for the mode default)
    std::string policy_object;      // its policy object's name
    std::string operation;          // the object's first operation word (empty list: "")
    std::string mode;               // the rule's mode word

    std::string reason;             // the reason text a denial hands the broker
};

// Decides message against cache exactly as ZelkAcDBusCheckAuth does,
// asking lookup for the caller's identity only when the message falls under
// the rule. Throws only on memory exhaustion.
AuthExplanation ExplainCheckAuth(const RuleCache& cache, const ZelkAcDBusMessage& message,
                                 const IdentityLookup& lookup);

}  // namespace zelk

#endif  // ZELK_AC_AUTH_DECISION_H
