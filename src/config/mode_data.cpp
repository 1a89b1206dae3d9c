// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/mode_data.h"

#include <nlohmann/json.hpp>

#include "config/record_json.h"
#include "zelk_ac_constants.h"

// ReadRecord starts from a default-constructed record, so these are also the values for absent
// keys.
ModeData::ModeData() : mode(kModeBlacklist), version("1.0") {}

ModeData::~ModeData() = default;

bool ModeData::IsValid() const { return !zelk::FirstBrokenRule(*this); }

void from_json(const nlohmann::json& json, ModeData& mode_out) { zelk::ReadRecord(json, mode_out); }

void to_json(nlohmann::json& json, const ModeData& mode) { zelk::WriteMembers(json, mode); }

namespace zelk {

// object is checked before mode, so a record with both empty reports "object"; version is never
// checked.
RuleCheck FirstBrokenRule(const ModeData& mode) {
    if (mode.object.empty()) return RuleBreak{"object", "must not be empty"};
    if (mode.mode.empty()) return RuleBreak{"mode", "must not be empty"};
    return std::nullopt;
}

}  // namespace zelk
