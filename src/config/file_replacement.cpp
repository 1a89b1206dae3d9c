// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/owned_fd.h"
#include "common/visibility.h"
#include "config/folder_listing.h"

namespace zelk {
namespace {

ZELK_INTERNAL SyncFunction g_sync = ::fsync;
ZELK_INTERNAL bool g_anonymous_files = true;

// Longest part of the target's name that goes into the temporary name, so
// that the latter stays within NAME_MAX.
constexpr size_t kMaxNameInTemporary = 200;
// The random part: 6 bytes as 12 lower-case hex digits.
constexpr size_t kRandomBytes = 6;
constexpr size_t kSuffixDigits = 2 * kRandomBytes;
// Tries at a fresh temporary name when one is taken, and at a whole write
// when a concurrent writer of the same target removed our temporary file.
constexpr int kNameAttempts = 16;
constexpr int kWriteAttempts = 4;

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The <name> part of a temporary name, or an empty view when name does
// not have the shape.
std::string_view NamePart(std::string_view name) {
    // ".", at least one byte of the name, ".", the digits.
    if (name.size() < 3 + kSuffixDigits || name.front() != '.') return {};
    const size_t dot = name.size() - kSuffixDigits - 1;
    if (name[dot] != '.') return {};
    for (size_t i = dot + 1; i < name.size(); ++i) {
        if (!IsLowerHexDigit(name[i])) return {};
    }
    std::string_view part = name.substr(1, dot - 1);
    if (part.size() > kMaxNameInTemporary) return {};
    return part;
}

std::string RandomSuffix() {
    unsigned char bytes[kRandomBytes] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without entropy a process-unique name does; creating the name
        // still refuses one that exists.
        static unsigned counter = 0;
        unsigned value = static_cast<unsigned>(getpid()) ^ (++counter * 2654435761u);
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (5 * i));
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
int CloseChecked(OwnedFd& fd) { return ::close(fd.release()) == 0 ? 0 : -errno; }

int SyncFolder(const std::string& folder) {
    OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    return g_sync(fd.get()) == 0 ? 0 : -errno;
}

// Mode a new file is created with, less the umask: never writable by its
// group or others, since loading refuses files that are.
constexpr mode_t kNewFileMode = 0644;

// Gives the open file the target's metadata (its mode without group and
// world write), writes content into it and flushes it to disk.
int FillFile(int fd, const std::string& content, const struct stat* target) {
    if (target) {
        if (::fchmod(fd, target->st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) return -errno;
        // Best effort: only a privileged writer may give a file away.
        (void)!::fchown(fd, target->st_uid, target->st_gid);
    }
    if (int result = WriteAll(fd, content); result < 0) return result;
    return g_sync(fd) == 0 ? 0 : -errno;
}

// Marks the open temporary file as being written, for as long as this
// process lives: concurrent writers of the same target leave it alone.
void MarkInUse(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

// Marks a freshly created temporary file as in use; false when another
// writer holds its lock or has removed its name (where no lock can be taken
// at all, the file is used as it is).
bool ClaimAsInUse(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    struct stat st;
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// Where the target lies: its folder, the folder with its "/" (empty for a
// bare name), and its file name.
struct Target {
    std::string path;
    std::string folder;
    std::string folder_prefix;
    std::string name;

    std::string FreshTemporary() const { return folder_prefix + ReplacementTemporaryName(name); }
};

// Names the anonymous file fd as path; -EEXIST when the name is taken.
// AT_EMPTY_PATH is the shorter way, but older kernels allow it only to
// privileged callers; the link through /proc needs no privilege.
int LinkAnonymous(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -EEXIST;
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return -errno;
}

// Result of one way of writing: done (0), failed (negative errno), or
// kRetry when a concurrent writer of the same target removed our
// temporary name before the rename.
constexpr int kRetry = 1;

int RenameOver(const std::string& temporary, const Target& target) {
    if (::rename(temporary.c_str(), target.path.c_str()) == 0) return 0;
    const int error = errno;
    ::unlink(temporary.c_str());
    return error == ENOENT ? kRetry : -error;
}

// An anonymous file that cannot be named here: no /proc, and no privilege
// for AT_EMPTY_PATH.
bool CannotName(int result) { return result == -ENOENT || result == -EPERM; }

// The anonymous-file way. Sets ret_unsupported (and returns its error)
// when the file system has no anonymous files or they cannot be named.
int ReplaceThroughAnonymousFile(const Target& target, const std::string& content,
                                const struct stat* metadata, bool target_exists,
                                bool& ret_unsupported) {
    OwnedFd fd(::open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode));
    if (!fd.valid()) {
        const int error = errno;
        // EISDIR: a kernel without O_TMPFILE takes the flag for O_DIRECTORY.
        ret_unsupported = error == EOPNOTSUPP || error == EISDIR;
        return -error;
    }
    MarkInUse(fd.get());
    if (int result = FillFile(fd.get(), content, metadata); result < 0) return result;
    if (!target_exists) {
        // No target yet: the complete file appears under its own name at once.
        const int result = LinkAnonymous(fd.get(), target.path);
        if (result != -EEXIST) {
            ret_unsupported = CannotName(result);
            return result;
        }
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary = target.FreshTemporary();
        const int linked = LinkAnonymous(fd.get(), temporary);
        if (linked == -EEXIST) continue;
        if (linked < 0) {
            ret_unsupported = CannotName(linked);
            return linked;
        }
        // Once named and removed, the file cannot be named again: a retry
        // starts from a fresh one.
        return RenameOver(temporary, target);
    }
    return -EEXIST;
}

// The named-temporary way, for file systems without anonymous files.
int ReplaceThroughNamedFile(const Target& target, const std::string& content,
                            const struct stat* metadata) {
    std::string temporary;
    OwnedFd fd;
    for (int attempt = 0; attempt < kNameAttempts && !fd.valid(); ++attempt) {
        temporary = target.FreshTemporary();
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        kNewFileMode));
        if (!fd.valid()) {
            if (errno != EEXIST) return -errno;
            continue;
        }
        // Between its creation and the lock, a concurrent writer may have
        // taken the file for a killed writer's leftover: it then holds the
        // lock or has removed the name already. Such a file is given up
        // for a fresh one.
        if (!ClaimAsInUse(fd.get())) fd.reset();
    }
    if (!fd.valid()) return -EEXIST;
    // The lock lives as long as any descriptor of the open file: a copy
    // keeps it through the checked close until the rename is done, or a
    // concurrent writer would take the closed file for a leftover.
    const OwnedFd lock_holder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    int result = FillFile(fd.get(), content, metadata);
    if (result == 0) result = CloseChecked(fd);
    if (result < 0) {
        ::unlink(temporary.c_str());
        return result;
    }
    return RenameOver(temporary, target);
}

// Removes the temporary files of target left by writers that were killed
// before their rename. A writer's lock goes with the writer, so a file that
// can be locked is stale; one that cannot belongs to a writer at work.
void RemoveStaleTemporaries(const Target& target) {
    FolderListing listing;
    if (ListFolder(target.folder, listing) < 0) return;
    for (const FolderEntry& entry : listing.entries) {
        if (entry.kind != EntryKind::kFile || !IsReplacementTemporaryOf(entry.name, target.name)) {
            continue;
        }
        const std::string path = target.folder_prefix + entry.name;
        OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    }
}

}  // namespace

bool IsReplacementTemporaryName(std::string_view name) { return !NamePart(name).empty(); }

bool IsReplacementTemporaryOf(std::string_view name, std::string_view target_name) {
    std::string_view part = NamePart(name);
    return !part.empty() && part == target_name.substr(0, kMaxNameInTemporary);
}

std::string ReplacementTemporaryName(std::string_view target_name) {
    std::string name = ".";
    name += target_name.substr(0, kMaxNameInTemporary);
    name += '.';
    name += RandomSuffix();
    return name;
}

int ReplaceFileContent(const std::string& path, const std::string& content) {
    const size_t slash = path.rfind('/');
    Target target;
    target.path = path;
    target.folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    target.folder_prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (target.name.empty()) return -EISDIR;

    struct stat existing;
    const bool found = ::lstat(path.c_str(), &existing) == 0;
    // A target that cannot be examined is taken to exist; the rename over
    // it then tells.
    const bool target_exists = found || errno != ENOENT;
    if (found && S_ISDIR(existing.st_mode)) return -EISDIR;
    const struct stat* metadata = found && S_ISREG(existing.st_mode) ? &existing : nullptr;

    int result = kRetry;
    bool unsupported = !g_anonymous_files;
    for (int attempt = 0; attempt < kWriteAttempts && result == kRetry; ++attempt) {
        if (!unsupported) {
            result =
                ReplaceThroughAnonymousFile(target, content, metadata, target_exists, unsupported);
        }
        if (unsupported) result = ReplaceThroughNamedFile(target, content, metadata);
    }
    if (result == kRetry) result = -EAGAIN;
    if (result < 0) return result;
    RemoveStaleTemporaries(target);
    return SyncFolder(target.folder);
}

SyncFunction SetSyncFunctionForTesting(SyncFunction sync) {
    SyncFunction previous = g_sync;
    g_sync = sync ? sync : ::fsync;
    return previous;
}

bool SetAnonymousFilesForTesting(bool enabled) {
    bool previous = g_anonymous_files;
    g_anonymous_files = enabled;
    return previous;
}

}  // namespace zelk
