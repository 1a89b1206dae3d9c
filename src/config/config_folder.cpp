// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_folder.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/owned_fd.h"
#include "common/parallel_for.h"
#include "config/config_naming.h"
#include "config/config_reading.h"
#include "config/file_check.h"
#include "config/file_trust.h"
#include "config/folder_walk.h"
#include "config/record_schema.h"

namespace {

// A record with the path it was read from, in a node of the maps records
// are filed in, so that filing it moves and allocates nothing.
template <typename T>
using FileNode = typename std::map<std::string, T>::node_type;

template <typename T>
FileNode<T> NewFileNode(std::string path) {
    std::map<std::string, T> holder;
    holder.emplace(std::move(path), T());
    return holder.extract(holder.begin());
}

// Files the node's record under its key and path unless the pair is there
// already.
template <typename T>
void FileRecord(zelk::LevelMap<T>& map, FileNode<T>&& node) {
    const std::string& key = zelk::RecordKey(node.mapped());
    auto& files = map[key];
    auto found = files.lower_bound(node.key());
    if (found != files.end() && found->first == node.key()) {
        zelk::LogMessage(LOG_ERR, "InsertSet failed: key %s already exits: file = %s !",
                         key.c_str(), node.key().c_str());
        return;
    }
    files.insert(found, std::move(node));
}

// Reads the files of a walk a batch at a time, spread over a few threads,
// and files the records in the order the walk found them, with each file's
// log lines and refusal in that order too, exactly as reading them one by
// one would. A batch holds files of one folder, opened relative to a
// descriptor of that folder; it is bounded, so that few messages and failed
// files are held between reading and filing.
template <typename T>
class FolderLoader {
public:
    FolderLoader(zelk::LevelMap<T>& map, std::vector<zelk::RefusedFile>* refused,
                 zelk::LevelMap<std::vector<std::string>>* read_members)
        : map_(map), refused_(refused), read_members_(read_members) {}

    // Files are checked against the owner of the level (the walk's).
    void SetLevelOwner(uid_t owner) { level_owner_ = owner; }

    // A folder whose files are not read: logged and listed after the files
    // before it.
    void RefuseFolder(const std::string& path, const std::string& reason) {
        Flush();
        zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder %s refused: %s", path.c_str(),
                         reason.c_str());
        if (refused_) refused_->push_back({path, reason});
    }

    void Add(const zelk::WalkEntry& entry) {
        if (!files_.empty() && (entry.folder != folder_ || files_.size() == kBatch)) Flush();
        if (files_.empty()) {
            folder_ = entry.folder;
            folder_fd_.reset(fcntl(entry.folder_fd, F_DUPFD_CLOEXEC, 3));
        }
        files_.push_back({entry.path, entry.path.size() - entry.name.size()});
        if (!folder_fd_.valid()) {
            // No descriptor to spare: this file is read now, through the
            // walk's own.
            loads_.resize(1);
            Load(entry.folder_fd, 0);
            File();
        }
    }

    // Reads and files what is waiting.
    void Flush() {
        if (files_.empty()) return;
        loads_.resize(files_.size());
        const int folder_fd = folder_fd_.get();
        zelk::ParallelFor(files_.size(), zelk::WorkThreadsFor(files_.size()),
                          [this, folder_fd](size_t i) { Load(folder_fd, i); });
        File();
    }

private:
    static constexpr size_t kBatch = 4096;

    struct FileName {
        std::string path;
        size_t name_at;  // where the name in the folder starts
    };

    struct Loaded {
        FileNode<T> node;  // the path and the record read from it
        int result = 0;
        std::string reason;  // why a file that failed is refused
        std::vector<zelk::DeferredMessage> messages;
        std::exception_ptr error;  // memory ran out
        std::optional<std::vector<std::string>> read_members;
    };

    // Reads file i into loads_[i]; may run on any thread.
    void Load(int folder_fd, size_t i) {
        Loaded& loaded = loads_[i];
        try {
            zelk::DeferredLog deferred(loaded.messages);
            loaded.node = NewFileNode<T>(std::move(files_[i].path));
            const std::string& path = loaded.node.key();
            zelk::LoadOutcome outcome;
            loaded.result = zelk::LoadFromFileAt(folder_fd, path.c_str() + files_[i].name_at, path,
                                                 loaded.node.mapped(), level_owner_, &outcome);
            loaded.read_members = std::move(outcome.read_members);
            if (loaded.result != 0 && refused_) {
                loaded.reason =
                    zelk::RefusalReason(zelk::DescribeRefusal(zelk::KindOf(T()), outcome, path));
            }
        } catch (...) {
            loaded.error = std::current_exception();
        }
    }

    // Files the records read, in order, with their messages; empties the
    // batch.
    void File() {
        for (size_t i = 0; i < files_.size(); ++i) {
            Loaded& loaded = loads_[i];
            zelk::ReplayDeferred(loaded.messages);
            if (loaded.error) std::rethrow_exception(loaded.error);
            if (loaded.result == 0) {
                if (loaded.read_members && read_members_) {
                    const std::string& key = zelk::RecordKey(loaded.node.mapped());
                    (*read_members_)[key].emplace(loaded.node.key(),
                                                  std::move(*loaded.read_members));
                }
                FileRecord(map_, std::move(loaded.node));
            } else {
                zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder file %s failed!",
                                 folder_.c_str());
                if (refused_) {
                    refused_->push_back({std::move(loaded.node.key()), std::move(loaded.reason)});
                }
            }
            loaded = Loaded();
        }
        files_.clear();
        folder_fd_.reset();
    }

    zelk::LevelMap<T>& map_;
    std::vector<zelk::RefusedFile>* const refused_;
    zelk::LevelMap<std::vector<std::string>>* const read_members_;
    std::optional<uid_t> level_owner_;
    std::string folder_;
    zelk::OwnedFd folder_fd_;
    std::vector<FileName> files_;
    std::vector<Loaded> loads_;
};

}  // namespace

template <typename T>
int zelk::LoadFolderTree(const std::string& folder, bool recursive, LevelMap<T>& map,
                         std::optional<uid_t> level_owner, std::vector<RefusedFile>* refused,
                         LevelMap<std::vector<std::string>>* read_members) {
    // Only regular files are read (and, in a walk that does not descend,
    // subfolders, which then fail as files do); links, special files, the
    // writer's leftover temporaries and the copies editors and package
    // managers leave are passed over, and folders others may change are
    // refused whole.
    FolderLoader<T> loader(map, refused, read_members);
    const int result = WalkFolder(
        folder, recursive, WalkOrder::kByName,
        [&loader](const WalkEntry& entry) {
            switch (entry.kind) {
                case WalkEntryKind::kFile:
                case WalkEntryKind::kFolder:
                    loader.SetLevelOwner(entry.level_owner);
                    loader.Add(entry);
                    break;
                case WalkEntryKind::kUntrustedFolder:
                    loader.RefuseFolder(entry.path,
                                        TrustBreakMessage(*entry.broken, entry.path, true));
                    break;
                case WalkEntryKind::kUnreadableFolder:
                    loader.RefuseFolder(entry.path, UnreadableFolderMessage(entry.error));
                    break;
                case WalkEntryKind::kTemporary:
                case WalkEntryKind::kLeftover:
                case WalkEntryKind::kLink:
                case WalkEntryKind::kOther:
                    break;
            }
        },
        WalkCheck::kOwners, level_owner);
    loader.Flush();
    return result < 0 ? -ENOENT : 0;
}

template <typename T>
int ConfigFileHelper::LoadFromFolder(const std::string& folder, bool recursive,
                                     zelk::LevelMap<T>& map) {
    return zelk::LoadFolderTree(folder, recursive, map, std::nullopt, nullptr);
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
    FileNode<T> node = NewFileNode<T>(std::move(path));
    node.mapped() = config;
    FileRecord(map, std::move(node));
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
template int zelk::LoadFolderTree<ModeData>(const std::string&, bool, LevelMap<ModeData>&,
                                            std::optional<uid_t>, std::vector<RefusedFile>*,
                                            LevelMap<std::vector<std::string>>*);
template int zelk::LoadFolderTree<EntityInfoData>(const std::string&, bool,
                                                  LevelMap<EntityInfoData>&, std::optional<uid_t>,
                                                  std::vector<RefusedFile>*,
                                                  LevelMap<std::vector<std::string>>*);
template int zelk::LoadFolderTree<PolicyData>(const std::string&, bool, LevelMap<PolicyData>&,
                                              std::optional<uid_t>, std::vector<RefusedFile>*,
                                              LevelMap<std::vector<std::string>>*);
