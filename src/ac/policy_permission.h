// SPDX-License-Identifier: LGPL-2.1-or-later
// The permission a caller holds on a rule's entity: from the policy object of
// the first subscriber that identifies the caller, else from the rule's mode.
#ifndef ZELK_AC_POLICY_PERMISSION_H
#define ZELK_AC_POLICY_PERMISSION_H

#include <string>
#include <string_view>
#include <vector>

#include "ac/rule_cache.h"
#include "common/permission.h"

namespace zelk {

// What decided a call.
enum class DecidedBy {
    kNothing,        // not decided: the rule is out of range or its patterns
                     // exclude the message
    kApplicationId,  // a subscriber identified the caller by application id
    kExecutable,     // a subscriber listed the caller's executable
    kModeDefault,    // no subscriber decided: the default (mode) word
};

// A granted permission with what decided it. subscriber and object point
// into the cache the grant was found in (null for kModeDefault) and stay
// valid as long as that cache.
struct PolicyGrant {
    Permission permission = Permission::kDeny;
    DecidedBy decided_by = DecidedBy::kModeDefault;
    const Subscriber* subscriber = nullptr;
    const SubscriberObject* object = nullptr;
};

// The grant for a caller with app_id and exe on the rule's entity, searching
// the rule's subscribers in their order:
//  1. when app_id is not empty, the first subscriber of subtype
//     "quorvane-package" whose quorvane_applicationid equals app_id and that
//     holds a policy object on the rule's entity;
//  2. else the first subscriber whose exes or additional_exes hold exe and
//     whose exclude_exes do not (whole-string comparison, no patterns) and
//     that holds a policy object on the rule's entity;
//  3. else what the rule's mode word grants (DBusStringToPerm: a mode kind
//     or a permission word, 8 for any other word).
// A subscriber's object decides with its first operation word; an empty
// operations list grants 8. Allocates nothing.
PolicyGrant FindCallerGrant(const RuleCache& cache, const Rule& rule, std::string_view app_id,
                            std::string_view exe);

// The same search over the subscribers named in subscribers (names that
// are no subscriber of the cache are passed over), for the entity
// object_name, with default_word in place of the mode word.
PolicyGrant FindCallerGrant(const RuleCache& cache, const std::string& app_id,
                            const std::string& exe, const std::vector<std::string>& subscribers,
                            const std::string& object_name, const std::string& default_word);

// As FindCallerGrant over names, but a subscriber identifies the caller when
// its name equals app_id (no subtype test, no executable pass); such a grant
// counts as decided by application id.
PolicyGrant FindSubjectNameGrant(const RuleCache& cache, const std::string& app_id,
                                 const std::vector<std::string>& subscribers,
                                 const std::string& object_name, const std::string& default_word);

}  // namespace zelk

// FindCallerGrant on the active rule cache; returns the permission only.
int GetPidPolicyPerm(std::string app_id, const std::string& exe,
                     const std::vector<std::string>& subscribers, const std::string& object_name,
                     const std::string& default_word);

// FindSubjectNameGrant on the active rule cache; returns the permission only.
// Nothing in the library calls it.
int GetAppidPolicyPerm(const std::string& app_id, const std::vector<std::string>& subscribers,
                       const std::string& object_name, const std::string& default_word);

#endif  // ZELK_AC_POLICY_PERMISSION_H
