// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_roots.h"

#include "zelk_ac_constants.h"

namespace zelk {

ConfigRoots::ConfigRoots() : usr_share(kUsrShareFolder), etc(kEtcFolder), var_lib(kVarLibFolder) {}

// E.g. dir "/tmp/t/" becomes "/tmp/t" before the roots are appended; dir "/" becomes "" and gives
// the fixed roots.
ConfigRoots ConfigRoots::UnderDirectory(const std::string& dir) {
    // The fixed roots are absolute, so they append to dir with their own "/".
    std::string base = dir;
    while (!base.empty() && base.back() == '/') base.pop_back();
    ConfigRoots roots;
    roots.usr_share = base + kUsrShareFolder;
    roots.etc = base + kEtcFolder;
    roots.var_lib = base + kVarLibFolder;
    return roots;
}

const std::string& ConfigRoots::Root(ConfigLevel level) const {
    switch (level) {
        case ConfigLevel::kUsrShare:
            return usr_share;
        case ConfigLevel::kEtc:
            return etc;
        // Breaking out instead of returning lets a value outside the enumerators also fall through
        // to var_lib.
        case ConfigLevel::kVarLib:
            break;
    }
    return var_lib;
}

std::string ConfigRoots::ModeFolder(ConfigLevel level) const {
    return Root(level) + kModeFolderName;
}

std::string ConfigRoots::EntityFolder(ConfigLevel level) const {
    return Root(level) + kEntityFolderName;
}

std::string ConfigRoots::PolicyFolder(ConfigLevel level) const {
    return Root(level) + kPolicyFolderName;
}

int ConfigRoots::LevelOf(const std::string& path) const {
    // The longest matching root wins, so that a root nested in another
    // names its own level.
    int found = 0;
    size_t found_size = 0;
    for (ConfigLevel level : kConfigLevels) {
        const std::string& root = Root(level);
        // E.g. with roots "/a/" and "/a/b/", path "/a/b/x" matches both and takes the second's
        // level; the strict ">" keeps the earlier level on equal lengths, and an empty root never
        // matches.
        if (!root.empty() && root.size() > found_size && path.compare(0, root.size(), root) == 0) {
            found = static_cast<int>(level);
            found_size = root.size();
        }
    }
    return found;
}

bool ConfigRoots::IsBase(const std::string& path) const { return IsBasePath(path, usr_share); }

bool IsBasePath(const std::string& path, const std::string& base_root) {
    // A plain prefix test: an empty base_root makes every path a base.
    return path.compare(0, base_root.size(), base_root) == 0;
}

}  // namespace zelk
