// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_folder.h"

#include <syslog.h>

#include <cerrno>

#include "common/log.h"
#include "config/config_naming.h"
#include "config/config_reading.h"
#include "config/folder_walk.h"

namespace {

// Files record under its key and path unless the pair is there already.
template <typename T>
void FileRecord(zelk::LevelMap<T>& map, std::string path, T&& record) {
    const std::string& key = zelk::RecordKey(record);  // not used once record has moved
    auto& files = map[key];
    auto found = files.find(path);
    if (found != files.end()) {
        zelk::LogMessage(LOG_ERR, "InsertSet failed: key %s already exits: file = %s !",
                         key.c_str(), path.c_str());
        return;
    }
    files.emplace_hint(found, std::move(path), std::move(record));
}

}  // namespace

template <typename T>
int ConfigFileHelper::LoadFromFolder(const std::string& folder, bool recursive,
                                     zelk::LevelMap<T>& map) {
    // Only regular files are read (and, in a walk that does not descend,
    // subfolders, which then fail as files do); links, special files and
    // the writer's leftover temporaries are passed over.
    const int result = zelk::WalkFolder(
        folder, recursive, zelk::WalkOrder::kByName, [&map](const zelk::WalkEntry& entry) {
            if (entry.kind != zelk::WalkEntryKind::kFile &&
                entry.kind != zelk::WalkEntryKind::kFolder) {
                return;
            }
            T record;
            if (zelk::LoadFromFileAt(entry.folder_fd, entry.name, entry.path, record) == 0) {
                FileRecord(map, entry.path, std::move(record));
            } else {
                zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder file %s failed!",
                                 entry.folder.c_str());
            }
        });
    return result < 0 ? -ENOENT : 0;
}

template <typename T>
int ConfigFileHelper::InsertFromFile(const std::string& path, zelk::LevelMap<T>& map, T& config) {
    if (LoadFromFile(path, config) != 0) {
        zelk::LogMessage(LOG_ERR, "ConfigFileHelper::InsertFromFile folder %s failed!",
                         path.c_str());
        return -EIO;
    }
    InsertSet(map, path, config);
    return 0;
}

template <typename T>
void InsertSet(zelk::LevelMap<T>& map, std::string path, const T& config) {
    FileRecord(map, std::move(path), T(config));
}

template int ConfigFileHelper::LoadFromFolder<ModeData>(const std::string&, bool,
                                                        zelk::LevelMap<ModeData>&);
template int ConfigFileHelper::LoadFromFolder<EntityInfoData>(const std::string&, bool,
                                                              zelk::LevelMap<EntityInfoData>&);
template int ConfigFileHelper::LoadFromFolder<PolicyData>(const std::string&, bool,
                                                          zelk::LevelMap<PolicyData>&);
template int ConfigFileHelper::InsertFromFile<ModeData>(const std::string&,
                                                        zelk::LevelMap<ModeData>&, ModeData&);
template int ConfigFileHelper::InsertFromFile<EntityInfoData>(const std::string&,
                                                              zelk::LevelMap<EntityInfoData>&,
                                                              EntityInfoData&);
template int ConfigFileHelper::InsertFromFile<PolicyData>(const std::string&,
                                                          zelk::LevelMap<PolicyData>&, PolicyData&);
template void InsertSet<ModeData>(zelk::LevelMap<ModeData>&, std::string, const ModeData&);
template void InsertSet<EntityInfoData>(zelk::LevelMap<EntityInfoData>&, std::string,
                                        const EntityInfoData&);
template void InsertSet<PolicyData>(zelk::LevelMap<PolicyData>&, std::string, const PolicyData&);
