// SPDX-License-Identifier: LGPL-2.1-or-later
// Policy records: which subject may do what on which objects. A policy file
// holds one JSON object:
//   "version": string,
//   "policies": [ { "subject": { "name": string },
//                   "objects": [ { "object": string, "operations": [string],
//                                  "valid_period": number, "timestamp": number } ] } ]
// Every key is optional; a present one must have the JSON type shown.
// "valid_period" and "timestamp" take any JSON number: signed integers keep
// their 64-bit two's-complement pattern, floating-point numbers are
// truncated toward zero and then treated the same way (beyond the 64-bit
// range they saturate at its nearer end).
#ifndef ZELK_CONFIG_POLICY_DATA_H
#define ZELK_CONFIG_POLICY_DATA_H

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "config/record_members.h"
#include "config/rule_break.h"

struct PolicyObject {
    std::string object;                   // name of the object entity
    std::vector<std::string> operations;  // permission words; the first one counts
    uint64_t valid_period;                // carried, not interpreted
    uint64_t timestamp;                   // carried, not interpreted

    PolicyObject();
    PolicyObject(const PolicyObject& other) = default;
    PolicyObject(PolicyObject&& other) noexcept = default;
    PolicyObject& operator=(const PolicyObject& other) = default;
    PolicyObject& operator=(PolicyObject&& other) noexcept = default;
    ~PolicyObject();

    // Every member once, with its JSON key, in the order files are read.
    static constexpr auto Members() {
        return std::make_tuple(zelk::Field("object", &PolicyObject::object),
                               zelk::Field("operations", &PolicyObject::operations),
                               zelk::Field("valid_period", &PolicyObject::valid_period),
                               zelk::Field("timestamp", &PolicyObject::timestamp));
    }

    friend bool operator==(const PolicyObject& a, const PolicyObject& b) {
        return zelk::SameMembers(a, b);
    }
    friend bool operator!=(const PolicyObject& a, const PolicyObject& b) { return !(a == b); }
};

struct ACPolicy {
    std::string subject;  // name of the subject entity ("subject"."name")
    std::vector<PolicyObject> objects;

    ACPolicy();
    ACPolicy(const ACPolicy& other) = default;
    ACPolicy(ACPolicy&& other) noexcept = default;
    ACPolicy& operator=(const ACPolicy& other) = default;
    ACPolicy& operator=(ACPolicy&& other) noexcept = default;
    ~ACPolicy();

    // Every member once, with its JSON key, in the order files are read.
    static constexpr auto Members() {
        return std::make_tuple(zelk::NameField("subject", &ACPolicy::subject),
                               zelk::Field("objects", &ACPolicy::objects));
    }

    friend bool operator==(const ACPolicy& a, const ACPolicy& b) { return zelk::SameMembers(a, b); }
    friend bool operator!=(const ACPolicy& a, const ACPolicy& b) { return !(a == b); }
};

struct PolicyData {
    std::string version;  // default "1.0"
    std::vector<ACPolicy> policies;

    PolicyData();
    PolicyData(const PolicyData& other) = default;
    PolicyData(PolicyData&& other) noexcept = default;
    PolicyData& operator=(const PolicyData& other) = default;
    PolicyData& operator=(PolicyData&& other) noexcept = default;
    ~PolicyData();

    // True when the record breaks none of the policy rules (see
    // zelk::FirstBrokenRule). Logs nothing.
    bool IsValid() const;

    // Every member once, with its JSON key, in the order files are read.
    static constexpr auto Members() {
        return std::make_tuple(zelk::Field("version", &PolicyData::version),
                               zelk::Field("policies", &PolicyData::policies));
    }

    friend bool operator==(const PolicyData& a, const PolicyData& b) {
        return zelk::SameMembers(a, b);
    }
    friend bool operator!=(const PolicyData& a, const PolicyData& b) { return !(a == b); }
};

// Conversion hooks. The reading ones throw type_error 306 when the value
// is not an object (and for a "subject" that is not an object), 302 when a
// member has the wrong JSON type ("policies"/"objects" not arrays, strings
// and numbers as above). Each leaves its output record unchanged when it
// throws.
void from_json(const nlohmann::json& json, PolicyObject& object_out);
void from_json(const nlohmann::json& json, ACPolicy& policy_out);
void from_json(const nlohmann::json& json, PolicyData& policy_out);

// Writes the whole document, every member of every entry included.
void to_json(nlohmann::json& json, const PolicyData& policy);

namespace zelk {

// The first policy rule the record breaks: at least one entry; then entry
// by entry a subject, at least one object, and per object a name and no
// empty operation word (an empty operations list is fine).
RuleCheck FirstBrokenRule(const PolicyData& policy);

}  // namespace zelk

#endif  // ZELK_CONFIG_POLICY_DATA_H
