// SPDX-License-Identifier: LGPL-2.1-or-later
// A whole configuration tree: the nine folders of three roots loaded into
// level maps, and the levels merged into the effective records. The rule
// cache builds from the merged maps; tools show the level maps to tell
// which file and level each record came from.
#ifndef ZELK_CONFIG_CONFIG_TREE_H
#define ZELK_CONFIG_CONFIG_TREE_H

#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/config_roots.h"
#include "config/level_map.h"

namespace zelk {

// A configuration file the loading could not use, and why, in one line.
struct RefusedFile {
    std::string path;
    std::string reason;
};

struct ConfigLevels {
    LevelMap<EntityInfoData> entities;
    LevelMap<ModeData> modes;
    LevelMap<PolicyData> policies;
    // The files refused while loading, in the order they were read.
    std::vector<RefusedFile> refused;
};

struct MergedConfig {
    MergedMap<EntityInfoData> entities;
    MergedMap<ModeData> modes;
    MergedMap<PolicyData> policies;
};

// Loads the nine folders recursively with ConfigFileHelper::LoadFromFolder,
// root by root from the lowest precedence up and entity, mode, policy
// within each root, with its log messages. Missing folders contribute
// nothing.
ConfigLevels LoadConfigLevels(const ConfigRoots& roots = ConfigRoots());

// Merges each level map; records under roots.usr_share are the base.
MergedConfig MergeConfigLevels(const ConfigLevels& levels,
                               const ConfigRoots& roots = ConfigRoots());

// The same, taking the levels apart: each record is moved into the merge
// and every key's files are released once merged, so that the two never
// take much more room than one of them.
MergedConfig MergeConfigLevels(ConfigLevels&& levels, const ConfigRoots& roots = ConfigRoots());

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_TREE_H
