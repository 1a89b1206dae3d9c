// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_tree.h"

#include <syslog.h>

#include <string>
#include <utility>

#include "common/log.h"
#include "config/config_folder.h"
#include "config/config_merge.h"
#include "config/file_trust.h"

namespace zelk {

ConfigLevels LoadConfigLevels(const ConfigRoots& roots) {
    ConfigLevels levels;
    // Levels are read lowest precedence first.
    for (ConfigLevel level : kConfigLevels) {
        std::string root = roots.Root(level);
        const LevelRoot opened = OpenLevelRoot(root);
        // A level that cannot be opened adds no entry to refused.
        if (opened.error < 0) continue;  // a missing level contributes nothing
        if (opened.broken.broken()) {
            // The trailing "/" is dropped for the message and the refused entry, but a root of
            // just "/" is kept.
            if (root.size() > 1 && root.back() == '/') root.pop_back();
            std::string reason = TrustBreakMessage(opened.broken, root, true);
            LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder %s refused: %s", root.c_str(),
                       reason.c_str());
            // The whole level is skipped: none of its folders are read.
            levels.refused.push_back({std::move(root), std::move(reason)});
            continue;
        }
        // opened.owner is the level owner, so files that others can change are refused and listed
        // in levels.refused; only entities also record read_members.
        LoadFolderTree(roots.EntityFolder(level), true, levels.entities, opened.owner,
                       &levels.refused, &levels.read_members);
        LoadFolderTree(roots.ModeFolder(level), true, levels.modes, opened.owner, &levels.refused);
        LoadFolderTree(roots.PolicyFolder(level), true, levels.policies, opened.owner,
                       &levels.refused);
    }
    return levels;
}

MergedConfig MergeConfigLevels(const ConfigLevels& levels, const ConfigRoots& roots) {
    MergedConfig merged;
    // levels is only read here, so the maps stay intact for the caller.
    MergeReadMembers(levels.entities, levels.read_members, roots.usr_share, merged.read_members);
    MergeLevelMap(levels.entities, roots.usr_share, merged.entities);
    MergeLevelMap(levels.modes, roots.usr_share, merged.modes);
    MergeLevelMap(levels.policies, roots.usr_share, merged.policies);
    return merged;
}

MergedConfig MergeConfigLevels(ConfigLevels&& levels, const ConfigRoots& roots) {
    MergedConfig merged;
    // This has to run before the moving merges, which leave levels.entities empty.
    MergeReadMembers(levels.entities, levels.read_members, roots.usr_share, merged.read_members);
    // Assigning {} releases what read_members held once it has been merged.
    levels.read_members = {};
    // Each moving merge empties its level map as it goes.
    MergeLevelMap(std::move(levels.entities), roots.usr_share, merged.entities);
    MergeLevelMap(std::move(levels.modes), roots.usr_share, merged.modes);
    MergeLevelMap(std::move(levels.policies), roots.usr_share, merged.policies);
    return merged;
}

}  // namespace zelk
