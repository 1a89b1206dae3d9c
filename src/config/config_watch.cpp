// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zelk {
namespace {

// Changes of a folder's entries, or of the folder itself.
constexpr uint32_t kTreeEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;
// Changes of one entry on the way down to a root.
constexpr uint32_t kWayEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Deeper than any configuration tree is meant to be; a deeper one is only
// watched to this depth, and reported as changed on every question.
constexpr int kMaxDepth = 32;

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ConfigWatch::ConfigWatch(const ConfigRoots& roots) {
    fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid()) return;
    bool ok = true;
    for (ConfigLevel level : kConfigLevels) {
        ok = ok && WatchWayDown(WithoutTrailingSlash(roots.Root(level)));
        for (const std::string& folder :
             {roots.EntityFolder(level), roots.ModeFolder(level), roots.PolicyFolder(level)}) {
            const std::string path = WithoutTrailingSlash(folder);
            if (IsFolder(path)) {
                ok = ok && Add(Parent(path), kWayEvents, LastName(path)) && WatchTree(path, 0);
            } else {
                ok = ok && WatchWayDown(path);
            }
        }
    }
    usable_ = ok;
    if (!ok) fd_.reset();
}

bool ConfigWatch::Add(const std::string& folder, uint32_t mask, const std::string& only_name) {
    // A folder watched twice keeps both masks.
    const int wd = inotify_add_watch(fd_.get(), folder.c_str(), mask | IN_MASK_ADD);
    if (wd < 0) {
        // A folder that is gone by now is a change the watch must report.
        if (errno == ENOENT || errno == ENOTDIR) {
            changed_ = true;
            return true;
        }
        return false;
    }
    // The same folder watched for several names (or for all) counts all.
    auto [it, inserted] = names_.try_emplace(wd, only_name);
    if (!inserted && it->second != only_name) it->second.clear();
    return true;
}

bool ConfigWatch::WatchWayDown(const std::string& path) {
    // From path up to the top: each existing folder above is watched for
    // the entry that leads down; the nearest existing one also stands in for
    // every missing folder below it.
    std::string below = path;
    std::string folder = Parent(path);
    while (true) {
        if (IsFolder(folder) && !Add(folder, kWayEvents, LastName(below))) return false;
        if (folder == "/") return true;
        below = folder;
        folder = Parent(folder);
    }
}

bool ConfigWatch::WatchTree(const std::string& folder, int depth) {
    if (!Add(folder, kTreeEvents, "")) return false;
    if (depth >= kMaxDepth) {
        changed_ = true;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return true;  // an unreadable folder is read as empty by the loader too
    std::vector<std::string> subfolders;
    while (const struct dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_UNKNOWN && !IsFolder(path)) continue;
        subfolders.push_back(path);
    }
    closedir(dir);
    for (const std::string& path : subfolders) {
        if (!WatchTree(path, depth + 1)) return false;
    }
    return true;
}

bool ConfigWatch::Changed() {
    if (!usable_) return true;
    if (changed_) return true;
    alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = read(fd_.get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return changed_;
            changed_ = true;  // a watch that cannot be read cannot vouch for anything
            return true;
        }
        if (length == 0) return changed_;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                changed_ = true;
                continue;
            }
            auto watched = names_.find(event->wd);
            if (watched == names_.end()) continue;
            const std::string& only = watched->second;
            // An event about the folder itself, or about the entry that
            // counts in it.
            if (only.empty() || event->len == 0 || only == event->name) changed_ = true;
        }
    }
}

}  // namespace zelk
