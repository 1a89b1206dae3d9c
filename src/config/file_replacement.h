// SPDX-License-Identifier: LGPL-2.1-or-later
// Replacing a file's content so that it never holds a mix of old and new,
// and so that an interrupted write leaves nothing a folder load would read.
//
// The new content goes into an anonymous file in the target's folder
// (O_TMPFILE), is flushed to disk, and only then gets a name: the target's
// own when there is no target yet, otherwise a temporary name that is
// renamed over the target at once. Where the file system has no anonymous
// files, a named temporary file is written instead and renamed over.
//
// Temporary names have one shape, ".<name>.<12 lower-case hex digits>",
// <name> being the target's file name cut to its first 200 bytes. A writer
// killed between naming and renaming can leave such a file behind, so folder
// loading skips regular files of exactly this shape, the next write of the
// same target removes them, and the admin tool's lint reports them. A
// writer holds an flock on its temporary file while it works, so that
// another writer of the same target does not take it for a leftover.
#ifndef ZELK_CONFIG_FILE_REPLACEMENT_H
#define ZELK_CONFIG_FILE_REPLACEMENT_H

#include <string>
#include <string_view>

namespace zelk {

// Makes path hold exactly content. Its folder must exist. A new file gets
// mode 0644 less the umask; when path already names a regular file, its
// mode without group and world write (and, where permitted, owner and
// group) are carried over. So a written file is never writable by its
// group or others, whatever the umask: loading would refuse it. A symbolic
// link at path is replaced, not followed. Stale temporaries of the same
// target (see above) are removed. Returns 0 once the content and the new
// name are on disk, or a negative errno value (-EISDIR when path names a
// folder or ends in "/"); on failure path is as it was and no temporary
// name is left (unless only the final flush of the folder failed, after
// the rename).
int ReplaceFileContent(const std::string& path, const std::string& content);

// True when name (a file name, no "/") has the shape of a temporary name
// made by ReplaceFileContent for any target.
bool IsReplacementTemporaryName(std::string_view name);

// True when name has that shape for the target file name target_name.
bool IsReplacementTemporaryOf(std::string_view name, std::string_view target_name);

// A fresh temporary name for the target file name target_name.
std::string ReplacementTemporaryName(std::string_view target_name);

// The call that flushes a file or folder to disk; fsync unless a test
// installs another (to simulate a failure part way). Returns the one
// installed before.
using SyncFunction = int (*)(int fd);
SyncFunction SetSyncFunctionForTesting(SyncFunction sync);

// Whether anonymous files are tried first (true, the default); false makes
// every write take the named-temporary way, as on a file system without
// O_TMPFILE. Returns the previous setting.
bool SetAnonymousFilesForTesting(bool enabled);

}  // namespace zelk

#endif  // ZELK_CONFIG_FILE_REPLACEMENT_H
