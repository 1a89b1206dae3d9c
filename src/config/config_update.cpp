// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_update.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/visibility.h"
#include "config/file_replacement.h"

namespace {

// Longest path, terminating NUL included, that directories are made for.
constexpr size_t kPathBuffer = 4096;

}  // namespace

// Creates the missing directories of path up to its last "/" (so a file
// path gets its parents, a path ending in "/" its last directory too), each
// with mode 0755 whatever the umask; existing ones are not touched.
// Returns 0, or the negative errno value of the first directory that
// cannot be made (nothing deeper is tried); -ENAMETOOLONG, creating
// nothing, for a path of 4096 bytes or more.
ZELK_INTERNAL int recurive_create_dir(const char* path) {
    size_t length = std::strlen(path);
    if (length >= kPathBuffer) return -ENAMETOOLONG;
    char prefix[kPathBuffer];
    for (size_t i = 1; i < length; ++i) {
        if (path[i] != '/') continue;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        if (::access(prefix, F_OK) == 0) continue;
        if (::mkdir(prefix, 0755) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else
            return -errno;
        }
        ::chmod(prefix, 0755);
    }
    return 0;
}

namespace {

// Parents first, then the content, replacing the file as a whole.
int WriteWithParents(const std::string& path, const std::string& content) {
    if (int result = recurive_create_dir(path.c_str()); result < 0) return result;
    return zelk::ReplaceFileContent(path, content);
}

}  // namespace

template <typename T>
int ConfigFileHelper::UpdateFile(const std::string& path, const T& config) {
    std::string text;
    int refused = 0;
    if (!config.IsValid()) {
        refused = -EIO;
    } else {
        // Serialise before touching anything: a string that is not UTF-8
        // must not cost the file that is there.
        try {
            nlohmann::json json = config;
            text = json.dump(4, ' ', /*ensure_ascii=*/false) + "\n";
        } catch (const nlohmann::json::type_error&) {
            refused = -EILSEQ;
        }
    }
    if (refused) {
        zelk::LogMessage(LOG_ERR, "ConfigFileHelper::UpdateFile %s failed!", path.c_str());
        return refused;
    }
    return WriteWithParents(path, text);
}

int ConfigFileHelper::UpdateFileFromJson(const std::string& path, const std::string& json_text) {
    return WriteWithParents(path, json_text + "\n");
}

int ConfigFileHelper::DeleteFile(const std::string& path) { return std::remove(path.c_str()); }

template int ConfigFileHelper::UpdateFile<ModeData>(const std::string&, const ModeData&);
template int ConfigFileHelper::UpdateFile<EntityInfoData>(const std::string&,
                                                          const EntityInfoData&);
template int ConfigFileHelper::UpdateFile<PolicyData>(const std::string&, const PolicyData&);
