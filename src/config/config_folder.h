// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading folder trees into level maps: ConfigFileHelper::LoadFromFolder,
// ConfigFileHelper::InsertFromFile and InsertSet.
#ifndef ZELK_CONFIG_CONFIG_FOLDER_H
#define ZELK_CONFIG_CONFIG_FOLDER_H

#include <string>

#include "config/config_records.h"
#include "config/configfile_helper.h"
#include "config/level_map.h"

// Files config in map under its record key and path. A (key, path) pair
// already present keeps its record; the new one is refused with LOG_ERR
// "InsertSet failed: key %s already exits: file = %s !".
template <typename T>
void InsertSet(zelk::LevelMap<T>& map, std::string path, const T& config);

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
