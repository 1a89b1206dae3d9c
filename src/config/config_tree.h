// SPDX-License-Identifier: LGPL-2.1-or-later
// A whole configuration tree: the nine folders of three roots loaded into
// level maps, and the levels merged into the effective records. The rule
// cache builds from the merged maps; tools show the level maps to tell
// which file and level each record came from.
#ifndef ZELK_CONFIG_CONFIG_TREE_H
#define ZELK_CONFIG_CONFIG_TREE_H

#include <vector>

#include "config/config_records.h"
#include "config/config_roots.h"
#include "config/level_map.h"
#include "config/read_members.h"
#include "config/refused_file.h"

namespace zelk {

struct ConfigLevels {
    LevelMap<EntityInfoData> entities;
    LevelMap<ModeData> modes;
    LevelMap<PolicyData> policies;
    // attrs.dbus_read_members of the entity files that have the key, under
    // the entity's key and path (config/read_members.h).
    LevelMap<ReadMembers> read_members;
    // Every file and folder that loading refused, in the order they were
    // read (the order of their log lines): files that are not strict JSON,
    // do not convert, break their record's validity rule, are too large or
    // nested too deeply, cannot be opened or read, or that others than
    // root and the level's owner may change, and folders that cannot be
    // read or that others may change (nothing below them is read). Files
    // skipped on purpose (symbolic links, the writer's temporaries, the
    // copies editors and package managers leave) and missing folders are
    // not refused.
    std::vector<RefusedFile> refused;
};

struct MergedConfig {
    MergedMap<EntityInfoData> entities;
    MergedMap<ModeData> modes;
    MergedMap<PolicyData> policies;
    // The effective attrs.dbus_read_members of the entities that have one.
    MergedMap<ReadMembers> read_members;
};

// Loads the nine folders recursively as ConfigFileHelper::LoadFromFolder
// does, root by root from the lowest precedence up and entity, mode, policy
// within each root, with its log messages. Missing folders and levels
// contribute nothing. Only root and the owner of a level's root may be able
// to change what is loaded (LoadFolderTree, file_trust.h): a level root
// that others may write is refused whole, with the LOG_ERR line
// "ConfigFileHelper::LoadFromFolder %s refused: %s" (the root, what is
// wrong and the fix). What is refused is listed in refused.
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
