// SPDX-License-Identifier: LGPL-2.1-or-later
// The one walk over a configuration folder tree. The library's loading and
// the admin tool's checks both go through it, so that the tool sees exactly
// the files the library reads, and the entries it passes over. File names
// are classified here, by ClassifyFileName (skipped_names.h), and nowhere
// else; folders are checked here for who may change them (file_trust.h).
#ifndef ZELK_CONFIG_FOLDER_WALK_H
#define ZELK_CONFIG_FOLDER_WALK_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "config/file_trust.h"

namespace zelk {

enum class WalkEntryKind {
    kFile,              // a regular file: the loader reads it
    kTemporary,         // a regular file named like a writer's temporary: skipped
    kLeftover,          // a regular file named like an editor's or package manager's copy: skipped
    kFolder,            // a subfolder of a walk that does not descend: read as a file
    kLink,              // a symbolic link, whatever it points to: skipped
    kOther,             // anything else (fifo, socket, device, vanished): skipped
    kUnreadableFolder,  // a subfolder that cannot be opened or listed: skipped
    kUntrustedFolder,   // a folder others may change (WalkCheck::kOwners): skipped, whole
};

struct WalkEntry {
    const std::string& folder;  // the folder holding the entry, as the walk named it
    const std::string& path;    // that folder's path, "/" unless it ends in one, the name
    int folder_fd;              // the open folder holding the entry; -1 for the first folder
    const std::string& name;    // the entry's name in that folder; "" for the first folder
    WalkEntryKind kind;
    int error;  // kUnreadableFolder: the negative errno value; else 0
    // With WalkCheck::kOwners: the owner a file may have besides root;
    // readers check the files they open against it. 0 otherwise.
    uid_t level_owner;
    // kUntrustedFolder: what lets others change it; null otherwise.
    const TrustBreak* broken;
};

using WalkVisitor = std::function<void(const WalkEntry& entry)>;

enum class WalkOrder {
    kStream,  // as the directory stream lists them
    kByName,  // by name, byte order
};

enum class WalkCheck {
    kNone,    // every folder is listed
    kOwners,  // a folder (the first one too) that others than root and the
              // level's owner may change is visited as kUntrustedFolder
              // and not listed
};

// Visits every entry of folder; with recursive set, subfolders are walked
// in their place instead of being visited. Subfolders are opened through
// the folder that holds them, never through a symbolic link. A folder
// already being walked higher up (a bind-mount loop) is not entered again,
// silently. Each folder's directory stream is read whole and closed before
// its entries are visited, so at most one is open at a time. With kOwners,
// level_owner is the owner trusted besides root; without one, the owner of
// folder itself. Returns 0, or a negative errno value when folder itself
// cannot be opened or listed (nothing visited).
int WalkFolder(const std::string& folder, bool recursive, WalkOrder order, const WalkVisitor& visit,
               WalkCheck check = WalkCheck::kNone, std::optional<uid_t> level_owner = std::nullopt);

}  // namespace zelk

#endif  // ZELK_CONFIG_FOLDER_WALK_H
