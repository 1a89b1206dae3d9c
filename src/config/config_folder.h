// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading folder trees into level maps: ConfigFileHelper::LoadFromFolder,
// ConfigFileHelper::InsertFromFile and InsertSet.
#ifndef ZELK_CONFIG_CONFIG_FOLDER_H
#define ZELK_CONFIG_CONFIG_FOLDER_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/configfile_helper.h"
#include "config/level_map.h"
#include "config/refused_file.h"

// Files config in map under its record key and path. A (key, path) pair
// already present keeps its record; the new one is refused with LOG_ERR
// "InsertSet failed: key %s already exits: file = %s !".
template <typename T>
void InsertSet(zelk::LevelMap<T>& map, std::string path, const T& config);

namespace zelk {

// ConfigFileHelper::LoadFromFolder for a folder of a level whose root
// level_owner owns (none: the owner of folder itself). A file or folder
// that others than root and level_owner may change is refused
// (file_trust.h): a file with LoadFromFile's LOG_ERR line
// "ConfigFileHelper::LoadFromFile %s refused: %s" (path, what is wrong and
// the fix) and the folder line that follows every failed file; a folder,
// and a subfolder that cannot be opened or listed, with
// "ConfigFileHelper::LoadFromFolder %s refused: %s", nothing below it
// being read. Every refused file and folder is appended to refused (when
// not null) with its reason (RefusalReason, UnreadableFolderMessage), in
// the order they are read, as their log lines are. For entities,
// read_members (when not null) receives the attrs.dbus_read_members of the
// files filed that have the key (read_members.h), under the same key and
// path.
template <typename T>
int LoadFolderTree(const std::string& folder, bool recursive, LevelMap<T>& map,
                   std::optional<uid_t> level_owner, std::vector<RefusedFile>* refused,
                   LevelMap<std::vector<std::string>>* read_members = nullptr);

extern template int LoadFolderTree<ModeData>(const std::string&, bool, LevelMap<ModeData>&,
                                             std::optional<uid_t>, std::vector<RefusedFile>*,
                                             LevelMap<std::vector<std::string>>*);
extern template int LoadFolderTree<EntityInfoData>(const std::string&, bool,
                                                   LevelMap<EntityInfoData>&, std::optional<uid_t>,
                                                   std::vector<RefusedFile>*,
                                                   LevelMap<std::vector<std::string>>*);
extern template int LoadFolderTree<PolicyData>(const std::string&, bool, LevelMap<PolicyData>&,
                                               std::optional<uid_t>, std::vector<RefusedFile>*,
                                               LevelMap<std::vector<std::string>>*);

}  // namespace zelk

extern template int ConfigFileHelper::LoadFromFolder<ModeData>(const std::string&, bool,
                                                               zelk::LevelMap<ModeData>&);
extern template int ConfigFileHelper::LoadFromFolder<EntityInfoData>(
    const std::string&, bool, zelk::LevelMap<EntityInfoData>&);
extern template int ConfigFileHelper::LoadFromFolder<PolicyData>(const std::string&, bool,
                                                                 zelk::LevelMap<PolicyData>&);
extern template int ConfigFileHelper::InsertFromFile<ModeData>(const std::string&,
                                                               zelk::LevelMap<ModeData>&,
                                                               ModeData&);
extern template int ConfigFileHelper::InsertFromFile<EntityInfoData>(
    const std::string&, zelk::LevelMap<EntityInfoData>&, EntityInfoData&);
extern template int ConfigFileHelper::InsertFromFile<PolicyData>(const std::string&,
                                                                 zelk::LevelMap<PolicyData>&,
                                                                 PolicyData&);
extern template void InsertSet<ModeData>(zelk::LevelMap<ModeData>&, std::string, const ModeData&);
extern template void InsertSet<EntityInfoData>(zelk::LevelMap<EntityInfoData>&, std::string,
                                               const EntityInfoData&);
extern template void InsertSet<PolicyData>(zelk::LevelMap<PolicyData>&, std::string,
                                           const PolicyData&);

#endif  // ZELK_CONFIG_CONFIG_FOLDER_H
