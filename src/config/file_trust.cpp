// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/file_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/owned_fd.h"
#include "common/string_util.h"

namespace zelk {
namespace {

// The mask drops the file-type bits, e.g. 0100664 gives "0664". Four digits plus the terminator
// fit in the 8 bytes.
std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Only uid 0 gets a name; other owners print as numbers, e.g. 1000 gives "1000" in the chown
// command.
std::string UserName(uid_t uid) { return uid == 0 ? "root" : std::to_string(uid); }

}  // namespace

TrustBreak CheckTrust(const struct stat& st, uid_t level_owner) {
    TrustBreak broken;
    broken.owner = st.st_uid;
    broken.level_owner = level_owner;
    broken.mode = st.st_mode & 07777;
    // Root is accepted as owner at every level. A file owned by 1000 counts as foreign under a
    // root-owned level, but not under a level owned by 1000.
    broken.foreign_owner = st.st_uid != 0 && st.st_uid != level_owner;
    broken.group_writable = (st.st_mode & S_IWGRP) != 0;
    broken.world_writable = (st.st_mode & S_IWOTH) != 0;
    return broken;
}

const char* TrustBreakKind(const TrustBreak& broken) {
    return broken.foreign_owner ? "ownership" : "permissions";
}

// Each wrong pushed also pushes its fix, so both lists stay parallel. With both wrongs the message
// reads "owned by uid ..., and writable by ...; fix: chown root P && chmod go-w P; ..." with P the
// printable path.
std::string TrustBreakMessage(const TrustBreak& broken, const std::string& path, bool folder) {
    std::vector<std::string> wrongs;
    std::vector<std::string> fixes;
    const std::string shown = Printable(path);
    if (broken.foreign_owner) {
        wrongs.push_back("owned by uid " + std::to_string(broken.owner) +
                         (broken.level_owner == 0
                              ? std::string(", not by root (the owner of the level's root)")
                              : ", neither by root nor by uid " +
                                    std::to_string(broken.level_owner) +
                                    " (the owner of the level's root)"));
        fixes.push_back("chown " + UserName(broken.level_owner) + " " + shown);
    }
    if (broken.group_writable || broken.world_writable) {
        // The phrase follows the two bits: both set gives "its group and everyone", only S_IWGRP
        // gives "its group", only S_IWOTH gives "everyone".
        const char* who = broken.group_writable && broken.world_writable ? "its group and everyone"
                          : broken.group_writable                        ? "its group"
                                                                         : "everyone";
        wrongs.push_back(std::string("writable by ") + who + " (mode " + OctalMode(broken.mode) +
                         ")");
        fixes.push_back("chmod go-w " + shown);
    }
    return Join(wrongs, ", and ") +
           ": others than root and the level's owner could change it; fix: " + Join(fixes, " && ") +
           (folder ? "; nothing below it is loaded" : "; the file is not loaded");
}

LevelRoot OpenLevelRoot(const std::string& root) {
    LevelRoot level;
    const OwnedFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        // errno comes from whichever of open or fstat failed; owner and broken keep their
        // defaults.
        level.error = -errno;
        return level;
    }
    level.owner = st.st_uid;
    // The root's owner is the level's owner by definition; only who may
    // write it can be wrong.
    level.broken = CheckTrust(st, st.st_uid);
    return level;
}

}  // namespace zelk
