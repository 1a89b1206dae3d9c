#include "ac/policy_permission.h"

#include <algorithm>

#include "common/permission.h"
#include "zelk_ac_constants.h"

namespace zelk {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The first policy object of subscriber on object_name; null when it has none.
const PolicyObject* FindPolicyObject(const RuleCache& cache, const std::string& subscriber,
                                     const std::string& object_name) {
    auto policy = cache.subscriber_policies.find(subscriber);
    if (policy == cache.subscriber_policies.end()) {
        return nullptr;
    }
    for (const PolicyObject& object : policy->second.objects) {
        if (object.object == object_name) {
            return &object;
        }
    }
    return nullptr;
}

// The first subscriber, in list order, that identifies(its entity) and holds
// an object on object_name decides; stores its grant in ret_grant. Returns
// whether one did.
template <typename Identifies>
bool FirstDecidingSubscriber(const RuleCache& cache, const std::vector<std::string>& subscribers,
                             const std::string& object_name, GrantSource source,
                             Identifies identifies, PolicyGrant& ret_grant) {
    for (const std::string& name : subscribers) {
        auto subscriber = cache.subscribers.find(name);
        if (subscriber == cache.subscribers.end() || !identifies(subscriber->second)) {
            continue;
        }
        const PolicyObject* object = FindPolicyObject(cache, name, object_name);
        if (object == nullptr) {
            continue;
        }
        ret_grant.permission = PolicyObjectPermission(*object);
        ret_grant.source = source;
        ret_grant.subscriber = &subscriber->first;
        ret_grant.object = object;
        return true;
    }
    return false;
}

PolicyGrant DefaultGrant(const std::string& default_word) {
    PolicyGrant grant;
    grant.permission = DBusStringToPerm(default_word);
    return grant;
}

}  // namespace

int PolicyObjectPermission(const PolicyObject& object) {
    return object.operations.empty() ? kPermUndefined : DBusStringToPerm(object.operations.front());
}

PolicyGrant FindCallerGrant(const RuleCache& cache, const std::string& app_id,
                            const std::string& exe, const std::vector<std::string>& subscribers,
                            const std::string& object_name, const std::string& default_word) {
    PolicyGrant grant = DefaultGrant(default_word);
    if (!app_id.empty()) {
        auto by_app_id = [&app_id](const EntityInfoData& entity) {
            return entity.subtype == kEntitySubtypeQuorvane &&
                   entity.attrs.quorvane_applicationid == app_id;
        };
        if (FirstDecidingSubscriber(cache, subscribers, object_name, GrantSource::kApplicationId,
                                    by_app_id, grant)) {
            return grant;
        }
    }
    // The executable is a candidate of a subject when its exes or
    // additional_exes list it and its exclude_exes do not.
    auto by_executable = [&exe](const EntityInfoData& entity) {
        const EntityAttrs& attrs = entity.attrs;
        return (Contains(attrs.exes, exe) || Contains(attrs.additional_exes, exe)) &&
               !Contains(attrs.exclude_exes, exe);
    };
    FirstDecidingSubscriber(cache, subscribers, object_name, GrantSource::kExecutable,
                            by_executable, grant);
    return grant;
}

PolicyGrant FindSubjectNameGrant(const RuleCache& cache, const std::string& app_id,
                                 const std::vector<std::string>& subscribers,
                                 const std::string& object_name, const std::string& default_word) {
    PolicyGrant grant = DefaultGrant(default_word);
    auto by_name = [&app_id](const EntityInfoData& entity) { return entity.name == app_id; };
    FirstDecidingSubscriber(cache, subscribers, object_name, GrantSource::kSubjectName, by_name,
                            grant);
    return grant;
}

}  // namespace zelk

int GetPidPolicyPerm(std::string app_id, const std::string& exe,
                     const std::vector<std::string>& subscribers, const std::string& object_name,
                     const std::string& default_word) {
    return zelk::FindCallerGrant(zelk::ActiveRuleCache(), app_id, exe, subscribers, object_name,
                                 default_word)
        .permission;
}

int GetAppidPolicyPerm(const std::string& app_id, const std::vector<std::string>& subscribers,
                       const std::string& object_name, const std::string& default_word) {
    return zelk::FindSubjectNameGrant(zelk::ActiveRuleCache(), app_id, subscribers, object_name,
                                      default_word)
        .permission;
}
