// SPDX-License-Identifier: LGPL-2.1-or-later
// One method call as the broker describes it to the library, the rules that
// select it, and the library's explained decision under each of them:
// what check and monitor both print.
//
// Two things of the broker's are mirrored here, so that the tool decides
// the way the enforcing broker does:
//  - the interface rules see: a org.freedesktop.DBus.Properties call is
//    judged under the interface whose property it reads or sets (its first
//    argument), so a rule on a service's interface covers its properties;
//    the request is still classified by the call's own interface header;
//  - destinations as the bus matches them: a rule with an exact destination
//    selects the call when the recipient is the primary owner of that name,
//    whichever of the recipient's names the call addressed (its unique name
//    included); a rule without a destination key judges a call addressed to
//    a unique name once under each well-known name the recipient owns and
//    once under the unique name.
#ifndef ZELK_TOOL_CALL_EXPLANATION_H
#define ZELK_TOOL_CALL_EXPLANATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ac/auth_decision.h"
#include "ac/rule_cache.h"

namespace zelk::tool {

// The interface of property calls.
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// A method call's header fields (nullopt: absent from the message) and,
// for a Properties call, its first argument when that is a string.
struct CallDescription {
    std::optional<std::string> destination;
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    std::optional<std::string> property_interface;
};

// The field as the C record carries it: its text, or null when absent.
inline const char* FieldOrNull(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
}

// Whether the call's interface header is kPropertiesInterface.
bool IsPropertiesCall(const CallDescription& call);

// The interface rules match the call against: the property interface of a
// Properties call that names one, else the interface header.
const std::optional<std::string>& CheckedInterface(const CallDescription& call);

// One rule selecting the call, under one destination name (nullopt: a call
// without a destination).
struct RuleSelection {
    uint16_t rule = 0;
    std::optional<std::string> destination;
};

// The rules of cache that select call, in rule order; a rule appears once
// per name it judges the call under. owned_names: the well-known names
// whose primary owner is the recipient (the connection the call's
// destination reaches). Asks nobody and allocates only the result.
std::vector<RuleSelection> SelectingRules(const RuleCache& cache, const CallDescription& call,
                                          const std::vector<std::string>& owned_names);

// The library's explained decision for one selection.
struct RuleJudgement {
    std::optional<std::string> destination;  // the name the call was judged under
    AuthExplanation explanation;
};

// Decides call under each selection as the broker's check does, with pid
// as the caller and lookup giving its identity (asked once per decision
// whose rule's patterns admit the call).
std::vector<RuleJudgement> ExplainSelections(const RuleCache& cache, const CallDescription& call,
                                             const std::vector<RuleSelection>& selections, int pid,
                                             const IdentityLookup& lookup);

// SelectingRules, then ExplainSelections: every rule that selects the call,
// explained.
std::vector<RuleJudgement> ExplainSelectingRules(const RuleCache& cache,
                                                 const CallDescription& call,
                                                 const std::vector<std::string>& owned_names,
                                                 int pid, const IdentityLookup& lookup);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CALL_EXPLANATION_H
