// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading folder trees into level maps: ConfigFileHelper::LoadFromFolder,
// ConfigFileHelper::InsertFromFile and InsertSet.
#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>

#include "common/log.h"
#include "common/owned_fd.h"
#include "config/config_naming.h"
#include "config/config_reading.h"
#include "config/configfile_helper.h"
#include "config/file_replacement.h"
#include "config/folder_listing.h"

namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId& other) const {
        return device == other.device && inode == other.inode;
    }
};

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

// Loads one folder; `ancestors` are the folders being loaded above it, so
// that a folder mounted inside itself is not entered again.
template <typename T>
int LoadFolder(const std::string& folder, bool recursive, zelk::LevelMap<T>& map,
               std::vector<FolderId>& ancestors) {
    zelk::FolderListing listing;
    if (zelk::ListFolder(folder, listing) < 0) return -ENOENT;
    const FolderId id{listing.device, listing.inode};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return -ELOOP;
    ancestors.push_back(id);
    // Files are opened relative to the folder, not looked up from the root.
    const zelk::OwnedFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    for (const zelk::FolderEntry& entry : listing.entries) {
        if (entry.kind == zelk::EntryKind::kOther) continue;
        // The one name filter: a writer killed part way may leave its
        // temporary file behind, and an older policy in it must not come
        // back as configuration.
        if (entry.kind == zelk::EntryKind::kFile && zelk::IsReplacementTemporaryName(entry.name)) {
            continue;
        }
        std::string path = folder;
        if (path.back() != '/') path += '/';
        path += entry.name;
        if (recursive && entry.kind == zelk::EntryKind::kDirectory) {
            LoadFolder(path, recursive, map, ancestors);
            continue;
        }
        T record;
        if (zelk::LoadFromFileAt(dir.valid() ? dir.get() : AT_FDCWD,
                                 dir.valid() ? entry.name : path, path, record) == 0) {
            FileRecord(map, std::move(path), std::move(record));
        } else {
            zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder file %s failed!",
                             folder.c_str());
        }
    }
    ancestors.pop_back();
    return 0;
}

}  // namespace

template <typename T>
int ConfigFileHelper::LoadFromFolder(const std::string& folder, bool recursive,
                                     zelk::LevelMap<T>& map) {
    std::vector<FolderId> ancestors;
    int result = LoadFolder(folder, recursive, map, ancestors);
    return result == -ENOENT ? -ENOENT : 0;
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
