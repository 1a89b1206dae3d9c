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
#include "config/folder_walk.h"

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
// log lines in that order too, exactly as reading them one by one would.
// A batch holds files of one folder, opened relative to a descriptor of
// that folder; it is bounded, so that few messages and failed files are
// held between reading and filing.
template <typename T>
class FolderLoader {
public:
    explicit FolderLoader(zelk::LevelMap<T>& map) : map_(map) {}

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
        std::vector<zelk::DeferredMessage> messages;
        std::exception_ptr error;  // memory ran out
    };

    // Reads file i into loads_[i]; may run on any thread.
    void Load(int folder_fd, size_t i) {
        Loaded& loaded = loads_[i];
        try {
            zelk::DeferredLog deferred(loaded.messages);
            loaded.node = NewFileNode<T>(std::move(files_[i].path));
            const std::string& path = loaded.node.key();
            loaded.result = zelk::LoadFromFileAt(folder_fd, path.c_str() + files_[i].name_at, path,
                                                 loaded.node.mapped());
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
                FileRecord(map_, std::move(loaded.node));
            } else {
                zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFolder file %s failed!",
                                 folder_.c_str());
            }
            loaded = Loaded();
        }
        files_.clear();
        folder_fd_.reset();
    }

    zelk::LevelMap<T>& map_;
    std::string folder_;
    zelk::OwnedFd folder_fd_;
    std::vector<FileName> files_;
    std::vector<Loaded> loads_;
};

}  // namespace

template <typename T>
int ConfigFileHelper::LoadFromFolder(const std::string& folder, bool recursive,
                                     zelk::LevelMap<T>& map) {
    // Only regular files are read (and, in a walk that does not descend,
    // subfolders, which then fail as files do); links, special files, the
    // writer's leftover temporaries and the copies editors and package
    // managers leave are passed over.
    FolderLoader<T> loader(map);
    const int result = zelk::WalkFolder(folder, recursive, zelk::WalkOrder::kByName,
                                        [&loader](const zelk::WalkEntry& entry) {
                                            if (entry.kind == zelk::WalkEntryKind::kFile ||
                                                entry.kind == zelk::WalkEntryKind::kFolder) {
                                                loader.Add(entry);
                                            }
                                        });
    loader.Flush();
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
