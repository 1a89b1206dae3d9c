// SPDX-License-Identifier: LGPL-2.1-or-later
// Where configuration records live: the level and type of a path, and the
// folder and file name that belong to a record, relative to a level root
// (kUsrShareFolder, kEtcFolder, kVarLibFolder).
#ifndef ZELK_CONFIG_CONFIG_NAMING_H
#define ZELK_CONFIG_CONFIG_NAMING_H

#include <string>
#include <typeinfo>

#include "config/config_records.h"
#include "zelk_ac_constants.h"

// Level of a path from its first directories: 3 for "/var/lib/...", 2 for
// "/etc/...", 1 for "/usr/share/...", else 0. Only the top directories are
// tested, not the full roots.
int ParseConfigLevel(const std::string& path);

// Type of a path from the first type folder it contains: 1 for
// "/mode.d/", 2 for "/entity.d/", 3 for "/policy.d/" (tested in that
// order, anywhere in the path), else 0.
int ParseConfigType(const std::string& path);

// Type folder of a record, with a trailing "/": "mode.d/", "policy.d/" or
// "entity.d/", chosen by whether the name of T contains "ModeData",
// "PolicyData" or "EntityInfoData" (tested in that order); "" for any other
// type. The record's contents are not read.
template <typename T>
std::string GetConfigFolder(const T& config) {
    (void)config;
    const std::string type_name = typeid(T).name();
    if (type_name.find("ModeData") != std::string::npos) return kModeFolderName + "/";
    if (type_name.find("PolicyData") != std::string::npos) return kPolicyFolderName + "/";
    if (type_name.find("EntityInfoData") != std::string::npos) return kEntityFolderName + "/";
    return std::string();
}

extern template std::string GetConfigFolder<ModeData>(const ModeData&);
extern template std::string GetConfigFolder<EntityInfoData>(const EntityInfoData&);
extern template std::string GetConfigFolder<PolicyData>(const PolicyData&);

// File name of a record relative to a level root: its type folder, its
// record key with every "/" replaced by "_", and its extension (".mode",
// "." followed by the entity's type, ".policy"). Empty keys still give a
// name, e.g. "mode.d/.mode".
std::string GetConfigFileName(const ModeData& config);
std::string GetConfigFileName(const EntityInfoData& config);
std::string GetConfigFileName(const PolicyData& config);

namespace zelk {

// The key a record is filed under: a mode's object, an entity's name, the
// subject of a policy's first entry ("" without entries). Not sanitised.
const std::string& RecordKey(const ModeData& config);
const std::string& RecordKey(const EntityInfoData& config);
const std::string& RecordKey(const PolicyData& config);

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_NAMING_H
