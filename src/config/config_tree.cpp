// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_tree.h"

#include <utility>

#include "config/config_merge.h"
#include "config/config_folder.h"

namespace zelk {

ConfigLevels LoadConfigLevels(const ConfigRoots& roots) {
    ConfigLevels levels;
    for (ConfigLevel level : kConfigLevels) {
        ConfigFileHelper::LoadFromFolder(roots.EntityFolder(level), true, levels.entities);
        ConfigFileHelper::LoadFromFolder(roots.ModeFolder(level), true, levels.modes);
        ConfigFileHelper::LoadFromFolder(roots.PolicyFolder(level), true, levels.policies);
    }
    return levels;
}

MergedConfig MergeConfigLevels(const ConfigLevels& levels, const ConfigRoots& roots) {
    MergedConfig merged;
    MergeLevelMap(levels.entities, roots.usr_share, merged.entities);
    MergeLevelMap(levels.modes, roots.usr_share, merged.modes);
    MergeLevelMap(levels.policies, roots.usr_share, merged.policies);
    return merged;
}

MergedConfig MergeConfigLevels(ConfigLevels&& levels, const ConfigRoots& roots) {
    MergedConfig merged;
    MergeLevelMap(std::move(levels.entities), roots.usr_share, merged.entities);
    MergeLevelMap(std::move(levels.modes), roots.usr_share, merged.modes);
    MergeLevelMap(std::move(levels.policies), roots.usr_share, merged.policies);
    return merged;
}

}  // namespace zelk
