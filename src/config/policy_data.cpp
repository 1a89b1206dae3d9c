#include "config/policy_data.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

PolicyObject::PolicyObject() : valid_period(0), timestamp(0) {}

PolicyObject::~PolicyObject() = default;

ACPolicy::ACPolicy() = default;

ACPolicy::~ACPolicy() = default;

PolicyData::PolicyData() : version("1.0") {}

PolicyData::~PolicyData() = default;

bool PolicyData::IsValid() const {
    return !zelk::FirstBrokenRule(*this);
}

namespace {

using nlohmann::json;

// The JSON library's own error for a lookup in something that is not an
// object, so that every reading hook reports the same way.
[[noreturn]] void ThrowNotAnObject(const json& value) {
    throw json::type_error::create(
        306, std::string("cannot use value() with ") + value.type_name(), &value);
}

// A floating-point number truncated toward zero, then taken like an integer
// of that value: negative values keep their 64-bit two's-complement pattern
// (as signed integers do); values beyond the 64-bit range saturate.
uint64_t FloatToUnsigned(double number) {
    constexpr double kTwoTo64 = 18446744073709551616.0;
    constexpr double kMinusTwoTo63 = -9223372036854775808.0;
    if (std::isnan(number)) return 0;
    if (number >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    if (number >= 0) return static_cast<uint64_t>(number);
    if (number >= kMinusTwoTo63) return static_cast<uint64_t>(static_cast<int64_t>(number));
    return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
}

// The member `key` of an object as an unsigned 64-bit number, or fallback
// when absent.
uint64_t UnsignedValue(const json& object, const char* key, uint64_t fallback) {
    if (!object.is_object()) ThrowNotAnObject(object);
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    switch (it->type()) {
        case json::value_t::number_unsigned:
            return it->get<uint64_t>();
        case json::value_t::number_integer:
            return static_cast<uint64_t>(it->get<int64_t>());
        case json::value_t::number_float:
            return FloatToUnsigned(it->get<double>());
        default:
            throw json::type_error::create(
                302, std::string("type must be number, but is ") + it->type_name(), &*it);
    }
}

json ObjectToJson(const PolicyObject& object) {
    json out = json::object();
    out["object"] = object.object;
    out["operations"] = object.operations;
    out["valid_period"] = object.valid_period;
    out["timestamp"] = object.timestamp;
    return out;
}

json EntryToJson(const ACPolicy& policy) {
    json out = json::object();
    json subject = json::object();
    subject["name"] = policy.subject;
    out["subject"] = std::move(subject);
    json objects = json::array();
    for (const PolicyObject& object : policy.objects) objects.push_back(ObjectToJson(object));
    out["objects"] = std::move(objects);
    return out;
}

}  // namespace

void from_json(const nlohmann::json& json, PolicyObject& object_out) {
    const PolicyObject defaults;
    std::string object = json.value("object", defaults.object);
    std::vector<std::string> operations = json.value("operations", defaults.operations);
    uint64_t valid_period = UnsignedValue(json, "valid_period", defaults.valid_period);
    uint64_t timestamp = UnsignedValue(json, "timestamp", defaults.timestamp);
    object_out.object = std::move(object);
    object_out.operations = std::move(operations);
    object_out.valid_period = valid_period;
    object_out.timestamp = timestamp;
}

void from_json(const nlohmann::json& json, ACPolicy& policy_out) {
    if (!json.is_object()) ThrowNotAnObject(json);
    const ACPolicy defaults;
    std::string subject = defaults.subject;
    auto subject_it = json.find("subject");
    if (subject_it != json.end()) subject = subject_it->value("name", std::string());
    std::vector<PolicyObject> objects = defaults.objects;
    auto objects_it = json.find("objects");
    if (objects_it != json.end()) objects = objects_it->get<std::vector<PolicyObject>>();
    policy_out.subject = std::move(subject);
    policy_out.objects = std::move(objects);
}

void from_json(const nlohmann::json& json, PolicyData& policy_out) {
    const PolicyData defaults;
    std::string version = json.value("version", defaults.version);
    if (!json.is_object()) ThrowNotAnObject(json);
    std::vector<ACPolicy> policies = defaults.policies;
    auto it = json.find("policies");
    if (it != json.end()) policies = it->get<std::vector<ACPolicy>>();
    policy_out.version = std::move(version);
    policy_out.policies = std::move(policies);
}

void to_json(nlohmann::json& json, const PolicyData& policy) {
    json["version"] = policy.version;
    nlohmann::json policies = nlohmann::json::array();
    for (const ACPolicy& entry : policy.policies) policies.push_back(EntryToJson(entry));
    json["policies"] = std::move(policies);
}

namespace zelk {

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
