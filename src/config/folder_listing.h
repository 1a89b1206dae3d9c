// SPDX-License-Identifier: LGPL-2.1-or-later
// The entries of one directory, read in one go so that the directory
// stream is closed before any of them is looked at.
#ifndef ZELK_CONFIG_FOLDER_LISTING_H
#define ZELK_CONFIG_FOLDER_LISTING_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelk {

enum class EntryKind { kOther, kFile, kDirectory, kLink };

struct FolderEntry {
    std::string name;
    EntryKind kind;  // symbolic links are kLink, whatever they point to
};

struct FolderListing {
    dev_t device = 0;  // identity of the directory itself
    ino_t inode = 0;
    std::vector<FolderEntry> entries;  // in directory-stream order, without "." and ".."
};

// Lists folder. Returns 0, or a negative errno value when it cannot be
// opened; ret_listing is untouched then. A read error part way through
// ends the listing with the entries read so far.
int ListFolder(const std::string& folder, FolderListing& ret_listing);

// The same for the open directory dir_fd, which stays open and is read
// from its start.
int ListOpenFolder(int dir_fd, FolderListing& ret_listing);

// Kind of the entry `name` of the open directory dir_fd, from the type the
// stream reported; when it reported none (DT_UNKNOWN, as some file systems
// do) the entry itself is examined, without following a symbolic link.
EntryKind KindOfEntry(int dir_fd, const char* name, unsigned char d_type);

}  // namespace zelk

#endif  // ZELK_CONFIG_FOLDER_LISTING_H
