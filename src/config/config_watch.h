// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a configuration tree changed since a moment: set up before a build
// reads the tree, asked when a reload is requested, so that a reload of an
// unchanged configuration costs a read of an inotify descriptor instead of a
// build (or a walk that stats every file).
//
// Watched: every type folder of the three roots and every folder below it
// (any change of an entry: created, removed, renamed, written, its
// permissions, owner or times changed, the folder itself removed or moved);
// the roots and the folders above them, up to the top, for changes of the
// entry on the way down (a root or type folder created, removed, renamed or
// its permissions changed), and for a folder that does not exist yet, the
// nearest folder above it that does. Events that arrive while a build reads
// the tree count as changes, so that the next request builds again.
//
// What inotify does not see is not seen: a file changed through a hard link
// of another folder, or a file system mounted over a watched path.
#ifndef ZELK_CONFIG_CONFIG_WATCH_H
#define ZELK_CONFIG_CONFIG_WATCH_H

#include <string>
#include <unordered_map>

#include "common/owned_fd.h"
#include "config/config_roots.h"

namespace zelk {

class ConfigWatch {
public:
    // Starts watching the tree of roots. When inotify cannot be used (no
    // instance or watch left) the watch reports a change every time it is
    // asked. Throws only std::bad_alloc.
    explicit ConfigWatch(const ConfigRoots& roots);

    ConfigWatch(ConfigWatch&&) noexcept = default;
    ConfigWatch& operator=(ConfigWatch&&) noexcept = default;

    // Whether anything watched changed since the watch started (once true,
    // it stays true). Reads the events that wait; never blocks.
    bool Changed();

    // Whether inotify watches the tree (false: every question says changed).
    bool usable() const { return usable_; }

private:
    // Watches folder and everything below it.
    bool WatchTree(const std::string& folder, int depth);
    // Watches the folders above path (and path's nearest existing folder),
    // each for the one name that leads down to path.
    bool WatchWayDown(const std::string& path);
    bool Add(const std::string& folder, uint32_t mask, const std::string& only_name);

    OwnedFd fd_;
    // Watch descriptor to the one entry name that counts ("" for all).
    std::unordered_map<int, std::string> names_;
    bool usable_ = false;
    bool changed_ = false;
};

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_WATCH_H
