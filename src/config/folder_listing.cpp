// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zelk {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using OwnedDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

EntryKind KindOfEntry(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
        if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
        if (S_ISREG(st.st_mode)) return EntryKind::kFile;
        return EntryKind::kOther;
    }
    if (d_type == DT_DIR) return EntryKind::kDirectory;
    if (d_type == DT_REG) return EntryKind::kFile;
    return EntryKind::kOther;
}

int ListFolder(const std::string& folder, FolderListing& ret_listing) {
    OwnedDir dir(opendir(folder.c_str()));
    if (!dir) return -errno;
    struct stat st;
    if (fstat(dirfd(dir.get()), &st) != 0) return -errno;

    FolderListing listing;
    listing.device = st.st_dev;
    listing.inode = st.st_ino;
    // A read error ends the listing like the end of the stream does.
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        listing.entries.push_back(
            {entry->d_name, KindOfEntry(dirfd(dir.get()), entry->d_name, entry->d_type)});
    }
    ret_listing = std::move(listing);
    return 0;
}

}  // namespace zelk
