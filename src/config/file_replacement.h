// Replacing a file's content so that it never holds a mix of old and new:
// write a temporary file next to it, flush it to disk, rename it over.
#ifndef ZELK_CONFIG_FILE_REPLACEMENT_H
#define ZELK_CONFIG_FILE_REPLACEMENT_H

#include <string>

namespace zelk {

// Makes path hold exactly content. Its folder must exist. The temporary
// file (".<name>.<random>" in the same folder) is created with mode 0666
// less the umask; when path already names a regular file, its mode (and,
// where permitted, owner and group) are carried over. A symbolic link at
// path is replaced, not followed. Returns 0 once the content and the
// rename are on disk, or a negative errno value; on failure the temporary
// file is removed and path is as it was (unless only the final flush of
// the folder failed, after the rename).
int ReplaceFileContent(const std::string& path, const std::string& content);

// The call that flushes a file or folder to disk; fsync unless a test
// installs another (to simulate a failure part way). Returns the one
// installed before.
using SyncFunction = int (*)(int fd);
SyncFunction SetSyncFunctionForTesting(SyncFunction sync);

}  // namespace zelk

#endif  // ZELK_CONFIG_FILE_REPLACEMENT_H
