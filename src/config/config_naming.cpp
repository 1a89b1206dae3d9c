// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_naming.h"

#include <algorithm>

#include "common/string_util.h"

namespace {

// A record key made safe as one path component: "/" becomes "_".
std::string SanitisedKey(const std::string& key) {
    std::string name = key;
    // A copy is made because key is const; e.g. "a/b" gives "a_b", and a key without "/" comes
    // back unchanged.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

}  // namespace

int ParseConfigLevel(const std::string& path) {
    // Each prefix needs the leading "/", so a relative path such as "etc/x" gives 0; a path that
    // merely begins "/etc/" gives 2 even outside the level root.
    if (zelk::StartsWith(path, "/var/lib/")) return 3;
    if (zelk::StartsWith(path, "/etc/")) return 2;
    if (zelk::StartsWith(path, "/usr/share/")) return 1;
    return 0;
}

int ParseConfigType(const std::string& path) {
    // The slashes on both sides keep a folder like "xmode.d" from matching; the first match in
    // test order wins, so a path containing both "/policy.d/" and "/mode.d/" gives 1.
    if (path.find("/" + kModeFolderName + "/") != std::string::npos) return 1;
    if (path.find("/" + kEntityFolderName + "/") != std::string::npos) return 2;
    if (path.find("/" + kPolicyFolderName + "/") != std::string::npos) return 3;
    return 0;
}

// These instantiations back the extern template declarations in the header.
template std::string GetConfigFolder<ModeData>(const ModeData&);
template std::string GetConfigFolder<EntityInfoData>(const EntityInfoData&);
template std::string GetConfigFolder<PolicyData>(const PolicyData&);

std::string GetConfigFileName(const ModeData& config) {
    // E.g. a mode whose object is "a/b" gives "mode.d/a_b" followed by kModeFileExtension.
    return GetConfigFolder(config) + SanitisedKey(zelk::RecordKey(config)) + kModeFileExtension;
}

std::string GetConfigFileName(const EntityInfoData& config) {
    // The extension comes from the record's type, so an empty type leaves the name ending in ".".
    return GetConfigFolder(config) + SanitisedKey(zelk::RecordKey(config)) + "." + config.type;
}

std::string GetConfigFileName(const PolicyData& config) {
    return GetConfigFolder(config) + SanitisedKey(zelk::RecordKey(config)) + kPolicyFileExtension;
}

namespace zelk {

const std::string& RecordKey(const ModeData& config) { return config.object; }

const std::string& RecordKey(const EntityInfoData& config) { return config.name; }

const std::string& RecordKey(const PolicyData& config) {
    // A static is needed because a reference is returned; a local empty string would dangle once
    // the call returns.
    static const std::string no_key;
    return config.policies.empty() ? no_key : config.policies.front().subject;
}

}  // namespace zelk
