// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/policy_data.h"

#include <nlohmann/json.hpp>

#include "config/record_json.h"

// Both numbers are zero when the file lacks them.
PolicyObject::PolicyObject() : valid_period(0), timestamp(0) {}

PolicyObject::~PolicyObject() = default;

ACPolicy::ACPolicy() = default;

ACPolicy::~ACPolicy() = default;

// policies starts empty, which FirstBrokenRule rejects: a file without "policies" reads fine but
// is not valid.
PolicyData::PolicyData() : version("1.0") {}

PolicyData::~PolicyData() = default;

bool PolicyData::IsValid() const { return !zelk::FirstBrokenRule(*this); }

void from_json(const nlohmann::json& json, PolicyObject& object_out) {
    zelk::ReadRecord(json, object_out);
}

void from_json(const nlohmann::json& json, ACPolicy& policy_out) {
    zelk::ReadRecord(json, policy_out);
}

void from_json(const nlohmann::json& json, PolicyData& policy_out) {
    zelk::ReadRecord(json, policy_out);
}

void to_json(nlohmann::json& json, const PolicyData& policy) { zelk::WriteMembers(json, policy); }

namespace zelk {

// Entries, their objects and operations are checked depth first and the first failure is returned.
// An empty third operation of the second object of the first entry gives the path
// "policies[0].objects[1].operations[2]".
RuleCheck FirstBrokenRule(const PolicyData& policy) {
    // Field paths are only spelled out for the rule that breaks.
    auto entry_path = [](size_t i) { return "policies[" + std::to_string(i) + "]"; };
    auto object_path = [&](size_t i, size_t j) {
        return entry_path(i) + ".objects[" + std::to_string(j) + "]";
    };
    if (policy.policies.empty()) return RuleBreak{"policies", "must hold at least one entry"};
    for (size_t i = 0; i < policy.policies.size(); ++i) {
        const ACPolicy& entry = policy.policies[i];
        if (entry.subject.empty()) {
            return RuleBreak{entry_path(i) + ".subject.name", "must not be empty"};
        }
        if (entry.objects.empty()) {
            return RuleBreak{entry_path(i) + ".objects", "must hold at least one object"};
        }
        for (size_t j = 0; j < entry.objects.size(); ++j) {
            const PolicyObject& object = entry.objects[j];
            if (object.object.empty()) {
                return RuleBreak{object_path(i, j) + ".object", "must not be empty"};
            }
            // An empty operations list passes, since this loop then never runs.
            for (size_t k = 0; k < object.operations.size(); ++k) {
                if (object.operations[k].empty()) {
                    return RuleBreak{object_path(i, j) + ".operations[" + std::to_string(k) + "]",
                                     "must not be empty"};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace zelk
