// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a configuration file or folder can be changed only by those who
// own the configuration: root, and the owner of the level's root folder
// (an ordinary user who keeps a tree of their own). A file or folder that
// its group or everyone may write, or that someone else owns, could be
// made to grant anything by whoever that is, so loading refuses it, as
// sshd and sudo refuse such files. The check is made on what was opened
// (fstat), so nothing can be swapped in between.
#ifndef ZELK_CONFIG_FILE_TRUST_H
#define ZELK_CONFIG_FILE_TRUST_H

#include <sys/types.h>

#include <string>

struct stat;

namespace zelk {

// What lets others than root and the level's owner change a file or folder.
struct TrustBreak {
    bool foreign_owner = false;   // owned by neither root nor the level's owner
    bool group_writable = false;  // S_IWGRP
    bool world_writable = false;  // S_IWOTH
    uid_t owner = 0;
    uid_t level_owner = 0;
    mode_t mode = 0;  // the permission bits (07777)

    bool broken() const { return foreign_owner || group_writable || world_writable; }
};

// What in st (of a file or folder of a level whose root level_owner owns)
// lets others change it; broken() is false when nothing does.
TrustBreak CheckTrust(const struct stat& st, uid_t level_owner);

// "ownership" when the owner is to blame, else "permissions".
const char* TrustBreakKind(const TrustBreak& broken);

// One line naming what is wrong and the commands that fix it, e.g.
// "writable by its group (mode 0664): others than root and the level's
// owner could change it; fix: chmod go-w /etc/qel/zelk/policy.d/x.policy;
// the file is not loaded". folder: says that nothing below it is loaded.
std::string TrustBreakMessage(const TrustBreak& broken, const std::string& path, bool folder);

// A level root as loading opens it: error is 0 or the negative errno value
// of opening it (the level then counts as missing); owner is its owner,
// whom the level's files and folders may have besides root; broken tells
// whether others may write the root itself (nothing of the level is loaded
// then).
struct LevelRoot {
    int error = 0;
    uid_t owner = 0;
    TrustBreak broken;
};

LevelRoot OpenLevelRoot(const std::string& root);

}  // namespace zelk

#endif  // ZELK_CONFIG_FILE_TRUST_H
