#include "config/file_replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/visibility.h"
#include "common/owned_fd.h"

namespace zelk {
namespace {

ZELK_INTERNAL SyncFunction g_sync = ::fsync;

// Longest part of the target's name that goes into the temporary name, so
// that the latter stays within NAME_MAX.
constexpr size_t kMaxNameInTemporary = 200;

std::string RandomSuffix() {
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without entropy a process-unique name does; O_EXCL still refuses
        // a name that exists.
        static unsigned counter = 0;
        unsigned value = static_cast<unsigned>(getpid()) ^ (++counter * 2654435761u);
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(value >> (5 * i));
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 15];
    }
    return suffix;
}

int WriteAll(int fd, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

// Closes fd and reports the error close itself may give (NFS, quotas).
int CloseChecked(OwnedFd& fd) {
    return ::close(fd.release()) == 0 ? 0 : -errno;
}

int SyncFolder(const std::string& folder) {
    OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    return g_sync(fd.get()) == 0 ? 0 : -errno;
}

// Writes content into the open temporary file and gives it the target's
// metadata; the file is closed on return.
int FillTemporary(OwnedFd fd, const std::string& content, const struct stat* target) {
    if (target) {
        if (::fchmod(fd.get(), target->st_mode & 07777) != 0) return -errno;
        // Best effort: only a privileged writer may give a file away.
        (void)!::fchown(fd.get(), target->st_uid, target->st_gid);
    }
    if (int result = WriteAll(fd.get(), content); result < 0) return result;
    if (g_sync(fd.get()) != 0) return -errno;
    return CloseChecked(fd);
}

}  // namespace

int ReplaceFileContent(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return -EISDIR;

    struct stat target;
    bool keep_metadata = ::lstat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);

    std::string temporary;
    OwnedFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temporary = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
                    name.substr(0, kMaxNameInTemporary) + "." + RandomSuffix();
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        0666));
        if (!fd.valid() && errno != EEXIST) return -errno;
    }
    if (!fd.valid()) return -EEXIST;

    int result = FillTemporary(std::move(fd), content, keep_metadata ? &target : nullptr);
    if (result == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) result = -errno;
    if (result < 0) {
        ::unlink(temporary.c_str());
        return result;
    }
    return SyncFolder(folder);
}

SyncFunction SetSyncFunctionForTesting(SyncFunction sync) {
    SyncFunction previous = g_sync;
    g_sync = sync ? sync : ::fsync;
    return previous;
}

}  // namespace zelk
