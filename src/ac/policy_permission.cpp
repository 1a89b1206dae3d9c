// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/policy_permission.h"

#include <algorithm>

namespace zelk {
namespace {

// The first policy object of subscriber on object_name; null when it has none.
const SubscriberObject* FindPolicyObject(const Subscriber& subscriber,
                                         const std::string& object_name) {
    // Linear search; a later object on the same name is never reached.
    for (const SubscriberObject& object : subscriber.objects) {
        if (object.object == object_name) return &object;
    }
    return nullptr;
}

// The first subscriber, in list order, that identifies the caller and holds
// an object on object_name decides; stores its grant in ret_grant. Returns
// whether one did. subscriber_of turns a list element into the subscriber
// it names, or null to pass over it.
template <typename List, typename SubscriberOf, typename Identifies>
bool FirstDecidingSubscriber(const List& list, SubscriberOf subscriber_of,
                             const std::string& object_name, DecidedBy decided_by,
                             Identifies identifies, PolicyGrant& ret_grant) {
    // List order is priority: the first subscriber that decides wins.
    for (const auto& element : list) {
        const Subscriber* subscriber = subscriber_of(element);
        // Null from subscriber_of passes over names the cache does not know.
        if (subscriber == nullptr || !identifies(*subscriber)) continue;
        const SubscriberObject* object = FindPolicyObject(*subscriber, object_name);
        if (object == nullptr) continue;
        // The stored pointers point into the cache, not into copies.
        ret_grant.permission = object->permission;
        ret_grant.decided_by = decided_by;
        ret_grant.subscriber = subscriber;
        ret_grant.object = object;
        return true;
    }
    return false;
}

template <typename List, typename SubscriberOf>
PolicyGrant SearchCallerGrant(const List& list, SubscriberOf subscriber_of, std::string_view app_id,
                              std::string_view exe, const std::string& object_name,
                              Permission default_grant) {
    // Starts as the default: decided_by kModeDefault and null pointers, returned as is when
    // neither pass decides.
    PolicyGrant grant;
    grant.permission = default_grant;
    // Only "quorvane-package" subscribers keep an application id.
    auto by_app_id = [&app_id](const Subscriber& s) { return s.application_id == app_id; };
    // An empty app_id skips this pass, so it never matches a subscriber with an empty application
    // id.
    if (!app_id.empty() && FirstDecidingSubscriber(list, subscriber_of, object_name,
                                                   DecidedBy::kApplicationId, by_app_id, grant)) {
        return grant;
    }
    auto by_executable = [&exe](const Subscriber& s) {
        // Exact comparison against each entry of exes.
        return std::find(s.exes.begin(), s.exes.end(), exe) != s.exes.end();
    };
    // The result is not needed: on failure grant still holds the default.
    FirstDecidingSubscriber(list, subscriber_of, object_name, DecidedBy::kExecutable, by_executable,
                            grant);
    return grant;
}

}  // namespace

PolicyGrant FindCallerGrant(const RuleCache& cache, const Rule& rule, std::string_view app_id,
                            std::string_view exe) {
    // rule.subscribers holds indices into cache.subscribers; they are not range-checked here.
    auto at = [&cache](uint32_t index) { return &cache.subscribers[index]; };
    return SearchCallerGrant(rule.subscribers, at, app_id, exe, rule.name, rule.mode_grant);
}

PolicyGrant FindCallerGrant(const RuleCache& cache, const std::string& app_id,
                            const std::string& exe, const std::vector<std::string>& subscribers,
                            const std::string& object_name, const std::string& default_word) {
    // FindSubscriber gives null for an unknown name, which the search passes over.
    auto named = [&cache](const std::string& name) { return cache.FindSubscriber(name); };
    // The mode word is converted once here; the Rule overload uses the already converted
    // rule.mode_grant.
    return SearchCallerGrant(subscribers, named, app_id, exe, object_name,
                             PermissionOfWord(default_word));
}

PolicyGrant FindSubjectNameGrant(const RuleCache& cache, const std::string& app_id,
                                 const std::vector<std::string>& subscribers,
                                 const std::string& object_name, const std::string& default_word) {
    PolicyGrant grant;
    // Like the other overloads, this stays the result when no subscriber decides.
    grant.permission = PermissionOfWord(default_word);
    auto named = [&cache](const std::string& name) { return cache.FindSubscriber(name); };
    // There is no empty test here, so an empty app_id matches a subscriber whose name is empty.
    auto by_name = [&app_id](const Subscriber& s) { return s.name == app_id; };
    FirstDecidingSubscriber(subscribers, named, object_name, DecidedBy::kApplicationId, by_name,
                            grant);
    return grant;
}

}  // namespace zelk

// app_id is taken by value and passed on as a const reference.
int GetPidPolicyPerm(std::string app_id, const std::string& exe,
                     const std::vector<std::string>& subscribers, const std::string& object_name,
                     const std::string& default_word) {
    // The pointers in the grant are dropped; only the permission is converted by ToInt.
    return zelk::ToInt(zelk::FindCallerGrant(zelk::ActiveRuleCache(), app_id, exe, subscribers,
                                             object_name, default_word)
                           .permission);
}

int GetAppidPolicyPerm(const std::string& app_id, const std::vector<std::string>& subscribers,
                       const std::string& object_name, const std::string& default_word) {
    return zelk::ToInt(zelk::FindSubjectNameGrant(zelk::ActiveRuleCache(), app_id, subscribers,
                                                  object_name, default_word)
                           .permission);
}
