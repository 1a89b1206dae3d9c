// SPDX-License-Identifier: LGPL-2.1-or-later
// One method call as check and monitor describe it, the rules that select
// it and the library's decision under each of them, with what made it.
// Selecting and deciding are the library's judge's (ac/call_judge.h), the
// one an enforcing host calls: this unit only hands it the call and copies
// out what it decided, so that the tool cannot disagree with the bus.
#ifndef ZELK_TOOL_CALL_EXPLANATION_H
#define ZELK_TOOL_CALL_EXPLANATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ac/policy_permission.h"
#include "ac/rule_cache.h"

namespace zelk::tool {

// The interface of property calls.
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// A method call's header fields (nullopt: absent from the message), for a
// Properties call its first argument when that is a string, and the names
// of the connection the call reaches (its unique name, the well-known names
// it owns or is queued for, and those it owned or was queued for earlier);
// no names: nobody has the destination yet, which is then the only name.
struct CallDescription {
    std::optional<std::string> destination;
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    std::optional<std::string> property_interface;
    std::vector<std::string> recipient_names;
};

// The field as the C record carries it: its text, or null when absent.
inline const char* FieldOrNull(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
}

// Whether the call's interface header is kPropertiesInterface.
bool IsPropertiesCall(const CallDescription& call);

// The rules of cache that select call, ascending.
std::vector<uint32_t> SelectingRules(const RuleCache& cache, const CallDescription& call);

// Who made the call: exe and app_id as the identity daemon gave them (or
// as given), with the lookup's result (not 0: the daemon did not answer,
// and the caller is unidentified, with both empty).
struct CallerIdentity {
    int result = 0;
    std::string exe;
    std::string app_id;
    // Why the caller is unidentified, when the bus said so ("" otherwise).
    std::string unidentified_because;
};

// One selecting rule's decision for the caller, and what made it.
struct RuleJudgement {
    uint32_t rule = 0;
    std::string rule_name;
    std::string mode;  // the rule's mode word
    bool allowed = true;
    int requested = 0;  // permission values
    int granted = 0;
    // The member is one of the rule's read members (attrs.dbus_read_members),
    // which made the call request only read.
    bool read_member = false;
    DecidedBy decided_by = DecidedBy::kModeDefault;
    std::string subscriber;     // the subject that decided (empty for the mode default)
    std::string policy_object;  // its policy object's name
    std::string operation;      // the object's first operation word
    std::string reason;         // the text a denial hands the broker ("" when allowed)
};

// The library's judgement of a call for a caller: its verdict (denied when
// any selecting rule denies), and every selecting rule's decision in rule
// order.
struct CallJudgement {
    bool allowed = true;
    std::string reason;  // the verdict's reason text on denial
    std::vector<RuleJudgement> rules;
};

CallJudgement JudgeCall(const RuleCache& cache, const CallDescription& call,
                        const CallerIdentity& caller);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CALL_EXPLANATION_H
