// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/folder_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/owned_fd.h"
#include "config/folder_listing.h"
#include "config/skipped_names.h"

namespace zelk {
namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId& other) const {
        return device == other.device && inode == other.inode;
    }
};

class Walker {
public:
    Walker(bool recursive, WalkOrder order, const WalkVisitor& visit)
        : recursive_(recursive), order_(order), visit_(visit) {}

    int Walk(const std::string& folder) {
        // Entries are opened relative to the folder, not looked up again
        // from the root.
        OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return -errno;
        FolderListing listing;
        const int result = ListOpenFolder(dir.get(), listing);
        if (result < 0) return result;
        const FolderId id{listing.device, listing.inode};
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return 0;
        ancestors_.push_back(id);
        if (order_ == WalkOrder::kByName) {
            std::sort(listing.entries.begin(), listing.entries.end(),
                      [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        }
        std::string path = folder;
        if (path.empty() || path.back() != '/') path += '/';
        const size_t prefix = path.size();
        for (const FolderEntry& entry : listing.entries) {
            path.resize(prefix);
            path += entry.name;
            Visit(folder, dir.get(), path, entry);
        }
        ancestors_.pop_back();
        return 0;
    }

private:
    void Visit(const std::string& folder, int dir_fd, const std::string& path,
               const FolderEntry& entry) {
        WalkEntryKind kind = WalkEntryKind::kOther;
        switch (entry.kind) {
            case EntryKind::kDirectory:
                if (recursive_) {
                    const int result = Walk(path);
                    if (result < 0) {
                        visit_({folder, path, dir_fd, entry.name, WalkEntryKind::kUnreadableFolder,
                                result});
                    }
                    return;
                }
                kind = WalkEntryKind::kFolder;
                break;
            case EntryKind::kFile:
                // A writer killed part way may leave its temporary file
                // behind, and editors and package managers leave copies:
                // an older policy in them must not come back as
                // configuration.
                switch (ClassifyFileName(entry.name).kind) {
                    case FileNameKind::kOrdinary:
                        kind = WalkEntryKind::kFile;
                        break;
                    case FileNameKind::kTemporary:
                        kind = WalkEntryKind::kTemporary;
                        break;
                    case FileNameKind::kLeftover:
                        kind = WalkEntryKind::kLeftover;
                        break;
                }
                break;
            case EntryKind::kLink:
                kind = WalkEntryKind::kLink;
                break;
            case EntryKind::kOther:
                break;
        }
        visit_({folder, path, dir_fd, entry.name, kind, 0});
    }

    const bool recursive_;
    const WalkOrder order_;
    const WalkVisitor& visit_;
    std::vector<FolderId> ancestors_;
};

}  // namespace

int WalkFolder(const std::string& folder, bool recursive, WalkOrder order,
               const WalkVisitor& visit) {
    return Walker(recursive, order, visit).Walk(folder);
}

}  // namespace zelk
