// The permission a caller holds on a rule's entity: from the policy object of
// the first subscriber that identifies the caller, else from the rule's mode.
#ifndef ZELK_AC_POLICY_PERMISSION_H
#define ZELK_AC_POLICY_PERMISSION_H

#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "config/config_records.h"

namespace zelk {

// How a grant was found.
enum class GrantSource {
    kModeDefault,    // no subscriber decided: the default word
    kApplicationId,  // a subscriber identified the caller by application id
    kExecutable,     // a subscriber listed the caller's executable
    kSubjectName,    // a subscriber's name equals the application id
                     // (GetAppidPolicyPerm only)
};

// A granted permission with what decided it. subscriber and object point
// into the cache the grant was found in (null for kModeDefault) and stay
// valid as long as that cache.
struct PolicyGrant {
    int permission = 0;
    GrantSource source = GrantSource::kModeDefault;
    const std::string* subscriber = nullptr;
    const PolicyObject* object = nullptr;
};

// The grant for a caller with app_id and exe on the entity object_name,
// searching subscribers (names of cache.subscribers, in the given order):
//  1. when app_id is not empty, the first subscriber of subtype
//     "quorvane-package" whose quorvane_applicationid equals app_id and that
//     holds a policy object on object_name;
//  2. else the first subscriber whose exes or additional_exes hold exe and
//     whose exclude_exes do not (whole-string comparison, no patterns) and
//     that holds a policy object on object_name;
//  3. else the default word's permission (DBusStringToPerm: a mode kind or a
//     permission word, 8 for any other word).
// A subscriber's object decides with its first operation word; an empty
// operations list grants 8. Allocates nothing.
PolicyGrant FindCallerGrant(const RuleCache& cache, const std::string& app_id,
                            const std::string& exe, const std::vector<std::string>& subscribers,
                            const std::string& object_name, const std::string& default_word);

// As FindCallerGrant, but a subscriber identifies the caller when its
// entity's name equals app_id (no subtype test, no executable pass).
PolicyGrant FindSubjectNameGrant(const RuleCache& cache, const std::string& app_id,
                                 const std::vector<std::string>& subscribers,
                                 const std::string& object_name, const std::string& default_word);

// The permission a policy object grants: its first operation word's value,
// 8 for an empty list.
int PolicyObjectPermission(const PolicyObject& object);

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
