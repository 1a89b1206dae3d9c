// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/owned_fd.h"
#include "config/folder_listing.h"
#include "config/skipped_names.h"

namespace zelk {
namespace {

// Device and inode together name one folder whatever path reached it; both are compared because
// inode numbers repeat across file systems.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The empty entry name handed down for the first folder, which no folder holds; a named object
// lets the WalkEntry reference members point at it.
const std::string kNoName;

// One Walker serves one WalkFolder call: it keeps the settings, the level owner fixed at the top,
// and the stack of folders being walked right now.
class Walker {
public:
    Walker(bool recursive, WalkOrder order, const WalkVisitor& visit, WalkCheck check,
           std::optional<uid_t> level_owner)
        : recursive_(recursive),
          order_(order),
          visit_(visit),
          check_(check),
          level_owner_(level_owner) {}

    // The first folder, opened by its path.
    int WalkTop(const std::string& folder) {
        OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return -errno;
        // With kOwners and no owner given, the first folder's own owner becomes the level owner,
        // so Walk's check of that folder compares it against its own owner.
        if (check_ == WalkCheck::kOwners && !level_owner_) {
            struct stat st;
            if (::fstat(dir.get(), &st) != 0) return -errno;
            level_owner_ = st.st_uid;
        }
        return Walk(folder, std::move(dir), folder, -1, kNoName);
    }

private:
    // Lists the open folder dir, named path, and visits its entries; parent
    // names the folder entry `name` of parent_fd refers to, for the report
    // of an untrusted folder.
    int Walk(const std::string& path, OwnedFd dir, const std::string& parent, int parent_fd,
             const std::string& name) {
        // The trust check comes before listing, so an untrusted folder is reported once, as a
        // whole, and none of its entries are visited; returning 0 lets the parent go on.
        if (check_ == WalkCheck::kOwners) {
            struct stat st;
            if (::fstat(dir.get(), &st) != 0) return -errno;
            const TrustBreak broken = CheckTrust(st, *level_owner_);
            if (broken.broken()) {
                // level_owner_ is set whenever check_ is kOwners, either by the caller or by
                // WalkTop.
                visit_({parent, path, parent_fd, name, WalkEntryKind::kUntrustedFolder, 0,
                        *level_owner_, &broken});
                return 0;
            }
        }
        FolderListing listing;
        // The stream is read whole and closed here, before any entry is visited; a failure goes to
        // WalkFolder's caller for the first folder, or back to Visit, which reports
        // kUnreadableFolder.
        const int result = ListOpenFolder(dir.get(), listing);
        if (result < 0) return result;
        const FolderId id{listing.device, listing.inode};
        // A folder already on the ancestors stack, such as a bind mount of an ancestor, is skipped
        // silently; it is pushed only after this test and popped after its entries.
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return 0;
        ancestors_.push_back(id);
        // std::string's operator< compares characters as unsigned bytes, so "B" sorts before "a".
        if (order_ == WalkOrder::kByName) {
            std::sort(listing.entries.begin(), listing.entries.end(),
                      [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        }
        // The prefix is built once and each name is appended after it: "/etc/zelk" becomes
        // "/etc/zelk/" (10 bytes), then "/etc/zelk/a.json"; "/" stays "/", so entries read "/x".
        std::string entry_path = path;
        if (entry_path.empty() || entry_path.back() != '/') entry_path += '/';
        const size_t prefix = entry_path.size();
        for (const FolderEntry& entry : listing.entries) {
            entry_path.resize(prefix);
            entry_path += entry.name;
            Visit(path, dir.get(), entry_path, entry);
        }
        ancestors_.pop_back();
        return 0;
    }

    // Maps the listing's kind to the walk's kind and reports the entry; with recursive set, a
    // subfolder is walked in its place instead of being reported.
    void Visit(const std::string& folder, int dir_fd, const std::string& path,
               const FolderEntry& entry) {
        WalkEntryKind kind = WalkEntryKind::kOther;
        switch (entry.kind) {
            case EntryKind::kDirectory:
                if (recursive_) {
                    // Through the open folder and not through a link, so
                    // that the folder walked is the one listed here.
                    OwnedFd sub(::openat(dir_fd, entry.name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    // A negative result comes either from openat or from the nested Walk. An
                    // untrusted or looping subfolder returns 0 and is not reported a second time
                    // here.
                    const int result = sub.valid()
                                           ? Walk(path, std::move(sub), folder, dir_fd, entry.name)
                                           : -errno;
                    if (result < 0) {
                        visit_({folder, path, dir_fd, entry.name, WalkEntryKind::kUnreadableFolder,
                                result, LevelOwner(), nullptr});
                    }
                    // A walked subfolder is never reported itself as an entry.
                    return;
                }
                // Without recursion a subfolder is reported to the visitor as an entry like any
                // other.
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
        // Every entry that is not walked is reported by this single call, with error 0.
        visit_({folder, path, dir_fd, entry.name, kind, 0, LevelOwner(), nullptr});
    }

    // 0 when no owner is known, as WalkEntry documents for walks without the owner check.
    uid_t LevelOwner() const { return level_owner_.value_or(0); }

    const bool recursive_;
    const WalkOrder order_;
    // Only a reference is held: the caller's visitor must outlive the walk.
    const WalkVisitor& visit_;
    const WalkCheck check_;
    std::optional<uid_t> level_owner_;
    std::vector<FolderId> ancestors_;
};

}  // namespace

// A fresh Walker per call keeps the ancestors and the level owner from carrying over between
// walks.
int WalkFolder(const std::string& folder, bool recursive, WalkOrder order, const WalkVisitor& visit,
               WalkCheck check, std::optional<uid_t> level_owner) {
    return Walker(recursive, order, visit, check, level_owner).WalkTop(folder);
}

}  // namespace zelk
