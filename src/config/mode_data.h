// SPDX-License-Identifier: LGPL-2.1-or-later
// Mode records: whether an object entity treats callers that no policy names
// as a whitelist (nothing granted) or a blacklist (read and write). A mode
// file holds one JSON object with the string members "object", "mode" and
// "version"; each is optional, a present one must be a string.
#ifndef ZELK_CONFIG_MODE_DATA_H
#define ZELK_CONFIG_MODE_DATA_H

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "config/record_members.h"
#include "config/rule_break.h"

struct ModeData {
    std::string object;   // name of the object entity; record key
    std::string mode;     // default "blacklist"; any non-empty word is kept
    std::string version;  // default "1.0"

    // mode "blacklist", version "1.0", object empty.
    ModeData();
    ModeData(const ModeData& other) = default;
    ModeData(ModeData&& other) noexcept = default;
    ModeData& operator=(const ModeData& other) = default;
    ModeData& operator=(ModeData&& other) noexcept = default;
    ~ModeData();

    // True when object and mode are both non-empty. Logs nothing.
    bool IsValid() const;

    // Every member once, with its JSON key, in the order files are read.
    static constexpr auto Members() {
        return std::make_tuple(zelk::Field("object", &ModeData::object),
                               zelk::Field("mode", &ModeData::mode),
                               zelk::Field("version", &ModeData::version));
    }

    friend bool operator==(const ModeData& a, const ModeData& b) { return zelk::SameMembers(a, b); }
    friend bool operator!=(const ModeData& a, const ModeData& b) { return !(a == b); }
};

// Reads "object", "mode", "version" in that order; absent keys give the
// defaults. Throws type_error 306 when json is not an object, 302 when a
// present member is not a string, and then leaves mode_out unchanged.
void from_json(const nlohmann::json& json, ModeData& mode_out);

// Sets the three members, empty ones included.
void to_json(nlohmann::json& json, const ModeData& mode);

namespace zelk {

// The first mode rule the record breaks: a non-empty object, then a
// non-empty mode.
RuleCheck FirstBrokenRule(const ModeData& mode);

}  // namespace zelk

#endif  // ZELK_CONFIG_MODE_DATA_H
