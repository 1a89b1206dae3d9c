// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/owned_fd.h"

namespace zelk {
namespace {

// Closes the stream on every return path, including the fstat failure after fdopendir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using OwnedDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

EntryKind KindOfEntry(int dir_fd, const char* name, unsigned char d_type) {
    // d_type is DT_UNKNOWN where the file system does not fill it in, and an fstatat answers
    // instead. Not following links keeps a link as kLink rather than its target's kind; a failed
    // stat gives kOther.
    if (d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
        if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
        if (S_ISREG(st.st_mode)) return EntryKind::kFile;
        if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
        return EntryKind::kOther;
    }
    if (d_type == DT_DIR) return EntryKind::kDirectory;
    if (d_type == DT_REG) return EntryKind::kFile;
    if (d_type == DT_LNK) return EntryKind::kLink;
    return EntryKind::kOther;
}

int ListFolder(const std::string& folder, FolderListing& ret_listing) {
    const OwnedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    return ListOpenFolder(fd.get(), ret_listing);
}

int ListOpenFolder(int dir_fd, FolderListing& ret_listing) {
    // The stream gets a descriptor of its own, so that dir_fd stays open and
    // the stream reads from the start.
    const int stream_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stream_fd < 0) return -errno;
    OwnedDir dir(fdopendir(stream_fd));
    if (!dir) {
        const int error = errno;
        // The stream failed, so nothing owns stream_fd yet and it is closed here. errno is saved
        // first because close may change it.
        close(stream_fd);
        return -error;
    }
    struct stat st;
    // The device and inode recorded in the listing come from the stream's own descriptor, so they
    // identify the folder actually read.
    if (fstat(dirfd(dir.get()), &st) != 0) return -errno;

    FolderListing listing;
    listing.device = st.st_dev;
    listing.inode = st.st_ino;
    // A read error ends the listing like the end of the stream does.
    while (const dirent* entry = readdir(dir.get())) {
        // The "." and ".." entries are skipped, so a listing holds only the folder's own entries.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        listing.entries.push_back(
            {entry->d_name, KindOfEntry(dirfd(dir.get()), entry->d_name, entry->d_type)});
    }
    // ret_listing is assigned only here, so on any error return it is left as the caller had it.
    ret_listing = std::move(listing);
    return 0;
}

}  // namespace zelk
