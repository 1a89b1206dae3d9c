// SPDX-License-Identifier: LGPL-2.1-or-later
// Short ways to build configuration records in tests, and to see how a
// JSON text fails to convert into one.
#ifndef ZELK_TESTS_RECORD_BUILDERS_H
#define ZELK_TESTS_RECORD_BUILDERS_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_records.h"

namespace zelk::testing {

inline ModeData MakeMode(const std::string& object, const std::string& mode,
                         const std::string& version = "1.0") {
    ModeData m;
    m.object = object;
    m.mode = mode;
    m.version = version;
    return m;
}

inline PolicyObject MakeObject(const std::string& name, std::vector<std::string> operations,
                               uint64_t valid_period = 0, uint64_t timestamp = 0) {
    PolicyObject o;
    o.object = name;
    o.operations = std::move(operations);
    o.valid_period = valid_period;
    o.timestamp = timestamp;
    return o;
}

inline ACPolicy MakeEntry(const std::string& subject, std::vector<PolicyObject> objects) {
    ACPolicy p;
    p.subject = subject;
    p.objects = std::move(objects);
    return p;
}

inline PolicyData MakePolicy(std::vector<ACPolicy> entries, const std::string& version = "1.0") {
    PolicyData d;
    d.version = version;
    d.policies = std::move(entries);
    return d;
}

// Converts the JSON text into record and returns the JSON library's
// message when that throws, "" when it does not.
template <typename T>
std::string ConversionError(const std::string& json_text, T& record) {
    try {
        nlohmann::json::parse(json_text).get_to(record);
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace zelk::testing

#endif  // ZELK_TESTS_RECORD_BUILDERS_H
