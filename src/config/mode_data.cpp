#include "config/mode_data.h"

#include <nlohmann/json.hpp>

#include "zelk_ac_constants.h"

ModeData::ModeData() : mode(kModeBlacklist), version("1.0") {}

ModeData::~ModeData() = default;

bool ModeData::IsValid() const {
    return !zelk::FirstBrokenRule(*this);
}

void from_json(const nlohmann::json& json, ModeData& mode_out) {
    const ModeData defaults;
    std::string object = json.value("object", defaults.object);
    std::string mode = json.value("mode", defaults.mode);
    std::string version = json.value("version", defaults.version);
    mode_out.object = std::move(object);
    mode_out.mode = std::move(mode);
    mode_out.version = std::move(version);
}

void to_json(nlohmann::json& json, const ModeData& mode) {
    json["object"] = mode.object;
    json["mode"] = mode.mode;
    json["version"] = mode.version;
}

namespace zelk {

RuleCheck FirstBrokenRule(const ModeData& mode) {
    if (mode.object.empty()) return RuleBreak{"object", "must not be empty"};
    if (mode.mode.empty()) return RuleBreak{"mode", "must not be empty"};
    return std::nullopt;
}

}  // namespace zelk
